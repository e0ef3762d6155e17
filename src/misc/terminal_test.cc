/*
 * Tests raw terminal input against a pseudo-terminal: its slave side takes the place of descriptor
 * 0, which the terminal functions use, and bytes written to the master arrive as typed keys.
 * Attributes read before and after the calls show what was changed and what was restored. The last
 * test puts a pipe on descriptor 0 instead, where reading works but terminal attributes do not
 * exist.
 */
#include "misc/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Puts a pseudo-terminal's slave side on descriptor 0 for the length of a
// test, and the original descriptor 0 back afterwards.
class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the pair from becoming the controlling terminal of the test process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    savedStdin_ = dup(0);
    ASSERT_GE(savedStdin_, 0);
    ASSERT_EQ(dup2(slave, 0), 0);
    close(slave);
    ASSERT_EQ(tcgetattr(0, &original_), 0);
  }

  void TearDown() override {
    // Runs while descriptor 0 is still the slave, so the attributes go back to it and the
    // process-wide set flag is clear for the next test.
    resetTerminal();
    if (savedStdin_ >= 0) {
      dup2(savedStdin_, 0);
      close(savedStdin_);
    }
    if (master_ >= 0) close(master_);
  }

  static void expectSameAttributes(const struct termios &a, const struct termios &b) {
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cflag, b.c_cflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0);
  }

  void typeByte(unsigned char c) { ASSERT_EQ(write(master_, &c, 1), 1); }

  // Stays -1 until opened, so TearDown skips what a failed SetUp never reached.
  int master_ = -1;
  int savedStdin_ = -1;
  struct termios original_;
};

TEST_F(PseudoTerminal, SetTerminalMakesInputRaw) {
  ASSERT_TRUE(original_.c_lflag & ICANON);
  ASSERT_EQ(setTerminal(), 0);
  EXPECT_TRUE(terminalIsSet());
  struct termios raw;
  ASSERT_EQ(tcgetattr(0, &raw), 0);
  EXPECT_EQ(raw.c_lflag, static_cast<tcflag_t>(ISIG));
  EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, (original_.c_oflag & OPOST) ^ OPOST);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 1);
  EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);
  EXPECT_EQ(raw.c_cflag, original_.c_cflag);
}

TEST_F(PseudoTerminal, ResetTerminalRestoresModesAndControlCharacters) {
  ASSERT_EQ(setTerminal(), 0);
  // If this call saved again, it would store the raw attributes, and the comparison with the
  // original ones below would fail.
  ASSERT_EQ(setTerminal(), 0) << "setting twice keeps the first saved state";
  resetTerminal();
  EXPECT_FALSE(terminalIsSet());
  struct termios now;
  ASSERT_EQ(tcgetattr(0, &now), 0);
  expectSameAttributes(now, original_);
}

TEST_F(PseudoTerminal, GetCharReadsOneSignedByte) {
  ASSERT_EQ(setTerminal(), 0);
  typeByte('A');
  typeByte(0xe9);
  EXPECT_EQ(getChar(), 'A');
  EXPECT_EQ(getChar(), -23);  // 0xe9 as a signed character
  EXPECT_TRUE(terminalIsSet()) << "a terminal set by the caller stays set";
}

TEST_F(PseudoTerminal, GetCharSetsTheTerminalAroundTheRead) {
  // Non-canonical already, so that the byte typed before the call is
  // readable at once; the call must leave exactly these attributes behind.
  struct termios nonCanonical = original_;
  nonCanonical.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  ASSERT_EQ(tcsetattr(0, TCSANOW, &nonCanonical), 0);
  typeByte('z');
  EXPECT_EQ(getChar(), 'z');
  EXPECT_FALSE(terminalIsSet());
  struct termios now;
  ASSERT_EQ(tcgetattr(0, &now), 0);
  expectSameAttributes(now, nonCanonical);
}

TEST(Terminal, NotATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int savedStdin = dup(0);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  close(fds[0]);
  EXPECT_EQ(setTerminal(), -1);
  EXPECT_FALSE(terminalIsSet());
  ASSERT_EQ(write(fds[1], "q", 1), 1);
  // With the only write end closed, the pipe yields the buffered q and then end of input, so the
  // second getChar returns instead of blocking.
  close(fds[1]);
  // setTerminal fails inside getChar as well, so the byte is read from the pipe as it is and
  // nothing is restored afterwards.
  EXPECT_EQ(getChar(), 'q');
  EXPECT_EQ(getChar(), NO_TERMINAL_CHAR);  // end of input
  dup2(savedStdin, 0);
  close(savedStdin);
}

}  // namespace
