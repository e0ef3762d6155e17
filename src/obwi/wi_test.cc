/*
 * Checks the Wi calls along both of their routes. For the remote route a forked peer is scripted
 * with replies, a caller installs a connection to it, and the peer's recording is compared byte
 * for byte with the expected packets; one test uses a real TCP handshake with compression instead.
 * For the local route a recording function takes the place of ExecWm. The installed connection,
 * ExecWm, the call record, the permissions and the environment are process-wide, so tests put back
 * what they change.
 */
#include "obwi/wi.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "conn/prserverconn.h"
#include "misc/byteenc.h"
#include "misc/processconfig.h"
#include "misc/userlookup.h"
#include "obsystem/obsystem.h"
#include "obwi/frontend_peer.h"
#include "testenv/startup.h"
#include "testenv/testenv.h"

namespace {

// A Wi caller under a front end: a clone connection on our end of the
// peer's socket, installed as the window-server connection.
class RemoteWi {
 public:
  // The peer must already hold its whole script: peer.start() forks, and replies added afterwards
  // reach only this process's copy. The peer object must also outlive this one, which keeps a
  // reference to it.
  explicit RemoteWi(FrontEndPeer &peer) : peer_(peer) {
    startTestProcess("wi_test");
    setenv("COMBUFFSIZE", "4096", 1);
    setenv("COMPRESS", "0", 1);
    conn_ = std::make_unique<PrServerConnection>(peer.start(), SAME_ORDER);
    WiSetWindowServer(conn_.get());
  }
  // Sends what is pending (when asked), closes our end and gives what the
  // peer got.
  std::vector<PeerPacket> finish(bool flushPending = false) {
    if (flushPending) conn_->flush();
    // The connection is uninstalled before it is destroyed, so no Wi call can reach a dead object.
    // It must be gone before peer_.finish(), which reads until the peer ends, and the peer ends
    // only when its socket does.
    WiSetWindowServer(nullptr);
    conn_.reset();
    return peer_.finish();
  }
  // Covers a test that returns early from a failed ASSERT: this body runs before conn_ is
  // destroyed, so the global pointer does not dangle.
  ~RemoteWi() { WiSetWindowServer(nullptr); }

 private:
  FrontEndPeer &peer_;
  std::unique_ptr<PrServerConnection> conn_;
};

std::string words(std::initializer_list<int32_t> ws) {
  RawBody b;
  for (int32_t w : ws) b.word(w);
  return b.bytes;
}

TEST(WiRemote, CreateSendsItsArgumentsAndReadsTheId) {
  FrontEndPeer peer;
  peer.on(6, RawBody().word(17));
  RemoteWi wi(peer);
  EXPECT_EQ(WiCreate(0, 2, 3, 10, 40, 512, "Title", 0x400000), 17);
  const std::vector<PeerPacket> got = wi.finish();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].op, 6);
  // The title travels as its length 5 and two words, the second padded with three NULs. The
  // background comes last here, while the local route puts it before the title.
  EXPECT_EQ(got[0].body, words({0, 2, 3, 10, 40, 512, 5}) + "Titl" + std::string("e\0\0\0", 4) + words({0x400000}));
}

TEST(WiRemote, TextGoesAsPackedCharactersClosedByTheFlush) {
  FrontEndPeer peer;
  peer.on(8, RawBody().word(3));
  RemoteWi wi(peer);
  // WiPutc opens command 29 only when it is not already the current one, so the print and the
  // cursor move share one packet. "ab12c" gives 5 characters and the move 6, with row 0 and column
  // 1 sent as 1 and 2.
  WiPrintf("ab%dc", 12);
  WiPutc('\0');  // never sent
  WiMoveTo(0, 1);
  EXPECT_EQ(WiCurrent(), 3);  // another command sends the text first
  const std::vector<PeerPacket> got = wi.finish();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].op, 29);
  // 11 characters and the closing NUL: three whole words.
  EXPECT_EQ(got[0].body, std::string("ab12c\033[1;2H\0", 12));
  EXPECT_EQ(got[1], (PeerPacket{8, ""}));
}

TEST(WiRemote, TextResultsAreCutToTheCallersBuffer) {
  FrontEndPeer peer;
  const std::string longText(300, 'x');
  peer.on(16, RawBody().text(longText));
  peer.on(21, RawBody().text("F10"));
  // The script order matters: WiGetField reads the edited text first and the ending key after it.
  peer.on(14, RawBody().text("edited text").word(133));
  RemoteWi wi(peer);
  char buf[8] = {'s', 't', 'a', 'r', 't', 'i', 'n', 'g'};  // not terminated
  EXPECT_EQ(WiGets(buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "xxxxxxx");
  char key[3];
  WiKeyHelp(static_cast<int8_t>(148), key, sizeof key);
  EXPECT_STREQ(key, "F1");
  char field[5] = "abc";
  EXPECT_EQ(WiGetField(1, field, sizeof field, 2, 20, 3, 4, "t1", nullptr), 133);
  EXPECT_STREQ(field, "edit");
  const std::vector<PeerPacket> got = wi.finish();
  ASSERT_EQ(got.size(), 3u);
  // The starting text is read within the buffer's size; no size is sent.
  EXPECT_EQ(got[0], (PeerPacket{16, RawBody().text("starting").bytes}));
  // 148 does not fit a signed byte and becomes 148 - 256 = -108, which is sent widened to a long.
  EXPECT_EQ(got[1], (PeerPacket{21, words({-108})}));
  EXPECT_EQ(got[2], (PeerPacket{14, RawBody().word(1).text("abc").word(2).word(20).word(3).word(4).text("t1").word(0).bytes}));
}

TEST(WiRemote, CreateProcesSendsTheRightsTheProcessLacks) {
  FrontEndPeer peer;
  peer.on(7, RawBody().word(1));
  RemoteWi wi(peer);
  // The program's units entry has the flags 0x6: no delete, no update.
  char dir[] = "/tmp/wi_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string groupDir = std::string(dir) + "/staff";
  mkdir(groupDir.c_str(), 0755);
  FILE *g = std::fopen((std::string(dir) + "/groups").c_str(), "wb");
  stString(g, String("staff"));
  stInt(g, 0);
  stString(g, String(userName(procUserId())));
  stUnShort(g, 0xffff);
  stString(g, String());
  std::fclose(g);
  FILE *u = std::fopen((groupDir + "/units").c_str(), "wb");
  stString(u, String("wi_test"));
  stInt(u, 0x6);
  stString(u, String());
  std::fclose(u);
  setenv("AUTHDIR", dir, 1);
  // This sets the process's permissions, which WiCreateProces reads when it builds its last
  // argument: 0 for add, 2 for delete and 4 for update give the 6 expected below.
  EXPECT_TRUE(ObSystem::readPermission(appName()));
  unsetenv("AUTHDIR");
  EXPECT_EQ(WiCreateProces(4321, "prog", "Title", 0), 1);
  // The permissions belong to the process, so they are restored for the tests that follow.
  setProcDelPerm(true);
  setProcUpdatePerm(true);
  EXPECT_EQ(std::system(("rm -rf " + std::string(dir)).c_str()), 0);
  const std::vector<PeerPacket> got = wi.finish();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (PeerPacket{7, RawBody().word(4321).text("prog").text("Title").word(0).word(6).bytes}));
}

TEST(WiRemote, CommandsWithoutResultFlushOrWait) {
  FrontEndPeer peer;
  RemoteWi wi(peer);
  WiDelete(5);
  WiSetBorder(512, "B");
  // The other two calls flush themselves; this one does not, hence finish(true).
  WiSetDefPar(9);  // stays pending until the next flush
  const std::vector<PeerPacket> got = wi.finish(true);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (PeerPacket{9, words({5})}));
  EXPECT_EQ(got[1], (PeerPacket{36, RawBody().word(512).text("B").bytes}));
  EXPECT_EQ(got[2], (PeerPacket{47, words({9})}));
}

// The front end connects to the window program's listener with compression
// on; the window side reads its first packet and talks through a clone with
// the recorded settings. The peer exits 0 when the text came coded and
// whole.
void frontEndClient(const std::string &expected) {
  NetConnection client(String("wi-test"), String(TestEnv::kRemoteHost), false);
  client(1);
  client << 0;
  client.flush();
  // A coded packet begins with its coded length, a plain one with -1.
  int32_t first = -1;
  // Peeking leaves the four bytes in the socket, so getOp still reads the packet from its
  // beginning.
  const bool coded = recv(client.sockDescr(), &first, 4, MSG_PEEK | MSG_WAITALL) == 4 && first != -1;
  bool ok = coded && client.compressing() && client.getOp() == 29;
  std::string text;
  // The NUL that closes the packed text ends the loop.
  for (int c; ok && (c = client.getC()) > 0;) text += static_cast<char>(c);
  ok = ok && text == expected && client.getOp() == 8;
  // The answer goes out even after a failed check, because the window side is waiting in
  // WiCurrent. The verdict travels in the exit status.
  client.flushResult(3);
  _exit(ok ? 0 : 1);
}

TEST(WiRemote, CompressedTextAfterARealHandshake) {
  if (!TestEnv::available()) GTEST_SKIP() << "needs a private mount namespace";
  startTestProcess("wi_test");
  TestEnv env;
  const int port = env.addService("wi-test");
  // Listening starts before the fork, so the child cannot try to connect too early.
  const int lsd = listenOnTcpPort(port);
  ASSERT_GE(lsd, 0);
  // Earlier tests in the same process may have switched compression off through these variables;
  // they are set again at the end.
  unsetenv("COMBUFFSIZE");
  unsetenv("COMPRESS");
  const std::string text = std::string(150, 'w') + "\033[2J" + std::string(100, 'q');
  const pid_t front = fork();
  if (front == 0) frontEndClient(text);
  {
    NetConnection server(lsd, NULL_TYPE);
    EXPECT_EQ(server.result(), 0);
    // The clone gets a duplicate descriptor, so each connection has its own to close.
    PrServerConnection window(dup(server.sockDescr()), SAME_ORDER);
    EXPECT_TRUE(window.compressing());
    WiSetWindowServer(&window);
    WiPuts(text.c_str());
    EXPECT_EQ(WiCurrent(), 3);
    WiSetWindowServer(nullptr);
  }
  int status = 0;
  waitpid(front, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(lsd);
  setenv("COMBUFFSIZE", "4096", 1);
  setenv("COMPRESS", "0", 1);
}

void callWhosePeerCloses() {
  FrontEndPeer peer;
  peer.closeOn(13);
  RemoteWi wi(peer);
  WiGetc();
  // Status 0 would fail the death test, which expects 1.
  std::exit(0);  // never reached: the connection's failure stops the process
}

TEST(WiRemoteDeathTest, PeerClosingBeforeTheResultStops) {
  EXPECT_EXIT(callWhosePeerCloses(), testing::ExitedWithCode(1), "");
}

TEST(WiLocal, WithoutWindowManagerCallsGiveMinusOne) {
  startTestProcess("wi_test");
  ASSERT_EQ(ExecWm, nullptr);
  WiPrintf("text that goes nowhere");
  // Without a window manager the flush discards the buffered text, so it cannot turn up in a later
  // test's output.
  WiFlush();
  EXPECT_EQ(WiCreate(0, 0, 0, 5, 5, 0, "t", 0), -1);
  EXPECT_EQ(WiGetc(), -1);
  // The byte results keep -1 as it is instead of cutting it to 255.
  EXPECT_EQ(WiInChar(0, 0), -1);
  // WiMove tests for a front end or window manager itself, since a plain -1 would count as true.
  EXPECT_FALSE(WiMove(1));
  char buf[4] = "abc";
  WiGets(buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(WiGetField(0, buf, sizeof buf, 0, 0, 0, 0, nullptr, nullptr), -1);
  WiSetDefPar(4);
  EXPECT_EQ(WiDefPar(), 4);
  WiSetDefPar(0);
}

// A window manager that records its calls.
std::vector<std::string> calls;
// Stands in for the window manager: it reads its arguments from wm_par and leaves results in slot
// 0. The flushed text is copied at once, because the output buffer is reused.
void recordingWm(int code) {
  std::string c = std::to_string(code);
  if (code == 22) c += ":" + std::string(wm_par->slot[0].s);
  if (code == 2) {
    // Slots 5, 6 and 7 hold attribute, background and title.
    c += ":" + std::to_string(wm_par->slot[5].l) + "," + std::to_string(wm_par->slot[6].l) + "," + wm_par->slot[7].s;
    wm_par->slot[0].l = 42;
  }
  if (code == 24) {
    const int32_t size = wm_par->slot[1].l;
    std::string text(200, 'y');
    snprintf(static_cast<char *>(wm_par->slot[0].p), static_cast<size_t>(size), "%s", text.c_str());
  }
  calls.push_back(c);
}

TEST(WiLocal, OutputIsFlushedBeforeEachCallAndInChunks) {
  startTestProcess("wi_test");
  calls.clear();
  ExecWm = recordingWm;
  WiPrintf("hi");
  EXPECT_EQ(WiCreate(1, 0, 0, 5, 5, 512, "T", 0x400000), 42);
  // The buffer is handed over when character 1009 arrives; the remaining two wait until WiGets
  // flushes them.
  WiPuts(std::string(WI_OUT_SIZE + 2, 'z').c_str());
  char buf[6];
  WiGets(buf, sizeof buf);
  // Removed before the assertions, so a failing one cannot leave it installed.
  ExecWm = nullptr;
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], "22:hi");
  EXPECT_EQ(calls[1], "2:512,4194304,T");
  EXPECT_EQ(calls[2], "22:" + std::string(WI_OUT_SIZE, 'z'));
  EXPECT_EQ(calls[3], "22:zz");
  EXPECT_EQ(calls[4], "24");
  EXPECT_STREQ(buf, "yyyyy");
}

TEST(WiLocal, EscapeSequenceTexts) {
  startTestProcess("wi_test");
  calls.clear();
  ExecWm = recordingWm;
  WiScroll(2);
  // The attribute is split at bit 15: 0x400000 >> 15 is 128, and the low 15 bits are 512.
  WiSetAttr(0x400000 | 512);
  WiWrap(1);
  WiCursor(0);
  WiSetScroll(0, 9, 0, 39);
  WiDelLine(3);
  WiInsChar(1, 2);
  // Only the low byte is sent: 0x194 & 0xff is 148.
  WiKHelp(0x194);
  WiFlush();
  ExecWm = nullptr;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "22:\033[2y\033[128;512z\033[7h\033[5l\033[1;10;1;40r\033[1;3M\033[1;2(\033[148k");
}

}  // namespace
