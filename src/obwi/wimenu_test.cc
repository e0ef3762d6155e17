/*
 * Tests the pop-up menus, the line search and the dialogs in two settings. In the remote tests a
 * scripted FrontEndPeer answers the requests and records the packets, RemoteMenu connects the code
 * under test to it, and finish() hands the packets back for comparison. In the local dialog test
 * textWm takes the place of the window manager. The menu text and the records of getter and
 * callback calls are shared by the file, so makeLines has to run before getLine is used.
 */
#include "obwi/wimenu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "conn/prserverconn.h"
#include "obwi/frontend_peer.h"
#include "obwi/wi.h"
#include "obwi/wiinternal.h"
#include "testenv/startup.h"

namespace {

// The menu's lines and the getter's and callback's calls.
std::vector<std::string> lines;
// Getter calls outside 1 to size + 1. One line past the end is permitted, because its null is how
// a caller learns that the menu has ended.
std::vector<int32_t> badGets;
std::vector<int32_t> executed;
char *getLine(void *, int32_t i) {
  if (i < 1 || i > static_cast<int32_t>(lines.size()) + 1) badGets.push_back(i);
  return i >= 1 && i <= static_cast<int32_t>(lines.size()) ? lines[static_cast<size_t>(i - 1)].data() : nullptr;
}
int execute(void *, int32_t index) {
  executed.push_back(index);
  return 77;
}

void makeLines(int n) {
  lines.clear();
  badGets.clear();
  executed.clear();
  for (int i = 1; i <= n; ++i) lines.push_back("Line " + std::string(i < 10 ? "0" : "") + std::to_string(i));
  lines[1] = "   ";  // only blanks: sent as one blank
}

// A menu caller under a front end.
class RemoteMenu {
 public:
  // The environment is set before the connection is created, and the peer must outlive this
  // object, which keeps only a reference to it.
  explicit RemoteMenu(FrontEndPeer &peer) : peer_(peer) {
    startTestProcess("wimenu_test");
    setenv("COMBUFFSIZE", "4096", 1);
    setenv("COMPRESS", "0", 1);
    conn_ = std::make_unique<PrServerConnection>(peer.start(), SAME_ORDER);
    WiSetWindowServer(conn_.get());
  }
  // The order matters: the menu code lets go of the connection before it is destroyed, and the
  // connection is gone before the peer is asked for its packets.
  std::vector<PeerPacket> finish() {
    WiSetWindowServer(nullptr);
    conn_.reset();
    return peer_.finish();
  }
  ~RemoteMenu() { WiSetWindowServer(nullptr); }

 private:
  FrontEndPeer &peer_;
  std::unique_ptr<PrServerConnection> conn_;
};

RawBody linesBody(int from, int to) {
  RawBody b;
  for (int i = from; i <= to; ++i) b.text(i <= static_cast<int>(lines.size()) ? (lines[static_cast<size_t>(i - 1)] == "   " ? " " : lines[static_cast<size_t>(i - 1)]) : "");
  return b;
}

// The peer's answers play the user: a first word of 1 asks for a range of lines, 2 runs the
// callback, 10 searches and 0 ends the menu with an index. Counting from 0, the effect of answer n
// is seen in got[n + 1], and that of the last one in the return value.
TEST(PopUpMenuRemote, RequestsOfTheFrontEnd) {
  makeLines(40);
  FrontEndPeer peer;
  peer.on(2, RawBody().word(1).word(2).word(3));          // lines 2..3
  peer.on(2, RawBody().word(2).word(4));                  // run index 4
  peer.on(76, RawBody().word(10).word(1).word(0).text("Line 3*"));  // search forwards from 1
  peer.on(10, RawBody().word(1).word(-5).word(100));      // a range past both ends
  peer.on(2, RawBody().word(2).word(40));                 // no line 41: no callback
  peer.on(76, RawBody().word(0).word(40));                // chosen index out of range
  RemoteMenu menu(peer);
  EXPECT_EQ(PopUpMenu(10, 20, "Menu", getLine, nullptr, execute, nullptr, 4), -1);
  const std::vector<PeerPacket> got = menu.finish();
  EXPECT_EQ(executed, std::vector<int32_t>{4});
  EXPECT_TRUE(badGets.empty());
  ASSERT_EQ(got.size(), 6u);
  // 512 / 20 = 25 first lines, more than the 10 asked for, made even: 26.
  EXPECT_EQ(got[0], (PeerPacket{2, RawBody().word(10).word(20).text("Menu").word(4).word(1).bytes + linesBody(1, 26).bytes}));
  EXPECT_EQ(got[1], (PeerPacket{2, linesBody(2, 3).bytes}));
  EXPECT_EQ(got[2], (PeerPacket{76, RawBody().word(77).bytes}));
  EXPECT_EQ(got[3], (PeerPacket{10, RawBody().word(30).bytes + linesBody(30, 40).bytes}));
  EXPECT_EQ(got[4], (PeerPacket{2, linesBody(1, 40).bytes}));
  EXPECT_EQ(got[5], (PeerPacket{76, RawBody().word(-1).bytes}));
}

TEST(PopUpMenuRemote, ChosenIndexUnknownRequestAndNarrowMenu) {
  makeLines(3);
  FrontEndPeer peer;
  peer.on(2, RawBody().word(0).word(2));
  peer.on(2, RawBody().word(99));
  peer.on(2, RawBody().word(0).word(0));
  RemoteMenu menu(peer);
  EXPECT_EQ(PopUpMenu(5, 10, "", getLine, nullptr, nullptr, nullptr, 0), 2);
  EXPECT_EQ(PopUpMenu(5, 10, "", getLine, nullptr, nullptr, nullptr, 0), -1);
  // A width of 0 is made 3 (the title's length + 2 is 2): 512 / 3 lines.
  EXPECT_EQ(PopUpMenu(5, 0, "", getLine, nullptr, nullptr, nullptr, 0), 0);
  const std::vector<PeerPacket> got = menu.finish();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].body, RawBody().word(5).word(10).text("").word(0).word(0).bytes + linesBody(1, 52).bytes);
  EXPECT_EQ(got[2].body, RawBody().word(5).word(3).text("").word(0).word(0).bytes + linesBody(1, 170).bytes);
  EXPECT_TRUE(badGets.empty());
}

TEST(PopUpMenuRemote, ArrayMenuAndDialog) {
  FrontEndPeer peer;
  peer.on(3, RawBody().word(1));
  peer.on(12, RawBody().word(4));
  RemoteMenu menu(peer);
  EXPECT_EQ(PopUpLMenu(4, 12, "Pick", "One", "Two", nullptr), 1);
  EXPECT_EQ(WiDialog(5, 4, "Title", "%s and %d", "two\nlines", 3), 4);
  const std::vector<PeerPacket> got = menu.finish();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (PeerPacket{3, RawBody().word(4).word(12).text("Pick").text("One").text("Two").text("").bytes}));
  // Buttons, default, lines, width (widest line + 3, at least 16), title, text.
  EXPECT_EQ(got[1], (PeerPacket{12, RawBody().word(5).word(4).word(2).word(16).text("Title").text("two\nlines and 3").bytes}));
}

TEST(SearchTxt, ForwardsBackwardsAndTheEnd) {
  startTestProcess("wimenu_test");
  makeLines(12);
  char pattern[] = "line 1*";
  EXPECT_EQ(searchTxt(1, 0, pattern, nullptr, getLine, 0), 10);  // ignoring case, anywhere
  EXPECT_EQ(searchTxt(10, 0, pattern, nullptr, getLine, 0), 11);
  EXPECT_EQ(searchTxt(12, 0, pattern, nullptr, getLine, 0), 0);
  EXPECT_EQ(searchTxt(12, 1, pattern, nullptr, getLine, 0), 11);
  char first[] = "Line 01";
  EXPECT_EQ(searchTxt(5, 1, first, nullptr, getLine, 0), 1);
  EXPECT_EQ(searchTxt(1, 1, first, nullptr, getLine, 0), 0);
  EXPECT_TRUE(badGets.empty());
}

}  // namespace

namespace {

// A window manager of a 40 by 24 screen that records the output text and
// answers keys from a list.
std::string output;
bool createFails = false;
std::vector<int32_t> keys;
// Arguments and results share the slots: slot 0 holds the output text on the way in and the answer
// on the way out. With no keys queued it answers Enter, so a dialog waiting for a key gets one.
void textWm(int code) {
  WmSlot *s = wm_par->slot;
  switch (code) {
    case 2:
      s[0].l = createFails ? -1 : 3;
      break;
    case 15:
      s[0].l = 40;
      break;
    case 16:
      s[0].l = 24;
      break;
    case 22:
      output += s[0].s;
      break;
    case 23:
      s[0].l = keys.empty() ? WI_KEY_ENTER : keys.front();
      if (!keys.empty()) keys.erase(keys.begin());
      break;
    default:
      s[0].l = 0;
  }
}

TEST(WiDialogLocal, LongWordsAreBrokenAtTheWidthAndNoBoxRingsTheBell) {
  startTestProcess("wimenu_test");
  ExecWm = textWm;
  output.clear();
  const std::string word(100, 'x');
  EXPECT_EQ(WiMsg("%s", word.c_str()), 1);
  // The box is at most 39 columns, made even: 38, its text 36 a line.
  EXPECT_NE(output.find(std::string(36, 'x') + "\033["), std::string::npos);
  // 100 characters at 36 a line leave 100 - 2 * 36 = 28 for the last line.
  EXPECT_NE(output.find(std::string(28, 'x')), std::string::npos);
  EXPECT_EQ(output.find(std::string(37, 'x')), std::string::npos);
  size_t xs = 0;
  for (char c : output) xs += c == 'x' ? 1 : 0;
  EXPECT_EQ(xs, 100u);  // no text is dropped
  output.clear();
  createFails = true;
  EXPECT_EQ(WiDialog(3, 0, "T", "%s", "no room"), 0);
  createFails = false;
  EXPECT_EQ(output, "\a");
  ExecWm = nullptr;
}

TEST(WiHandler, TextAsItStandsAndTheFlagsButtons) {
  FrontEndPeer peer;
  peer.on(12, RawBody().word(1));
  peer.on(12, RawBody().word(0));
  RemoteMenu menu(peer);
  EXPECT_EQ(WiHandler(0x02 | 0x10, "Error", "100% %s done"), 1);
  EXPECT_EQ(WiHandler(0x04, "", ""), 0);
  const std::vector<PeerPacket> got = menu.finish();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (PeerPacket{12, RawBody().word(0x101).word(0).word(1).word(16).text("Error").text("100% %s done").bytes}));
  // 0x400 is DLG_NONE. An empty text still counts as one line.
  EXPECT_EQ(got[1], (PeerPacket{12, RawBody().word(0x400).word(0).word(1).word(16).text("").text("").bytes}));
}

}  // namespace
