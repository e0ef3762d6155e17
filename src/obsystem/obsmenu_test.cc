/*
 * Checks menu trees as hand-made file bytes, as trees built in code, and as files on disk read and
 * written through ObSystem. Bytes and buildTwoLevel give one tree in two forms that differ only in
 * widths; loaded, stored and describe carry it between bytes, ObSMenu and a text that compares
 * whole. Loads and stores that must end the process run in a child through EXPECT_EXIT, so the
 * test's own menu stays untouched. The tests that run items put recording scripts first on PATH
 * and read their log; they change PATH and the destination host, both process-wide, and restore
 * them afterwards.
 */
#include "obsystem/obsmenu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "obsystem/obsystem.h"
#include "testenv/startup.h"

namespace {

// Hand-made menu file bytes.
struct Bytes {
  std::string b;
  // Writes a length of two bytes, high byte first, then the characters. An empty string gives
  // length 0, which loads as a null String, so an item with host "" has no host. The high value
  // cannot be made here, since its length 0xFFFF has no characters after it.
  Bytes &text(const std::string &s) {
    b += static_cast<char>(s.size() >> 8);
    b += static_cast<char>(s.size() & 0xff);
    b += s;
    return *this;
  }
  // The unsigned parameter lets a case write a negative long: 0xffffffff is read back as -1.
  Bytes &word(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xff);
    return *this;
  }
  // One item record. For type 1 the caller must append the sub-menu's header and items right after
  // it, because the loader reads them from there.
  Bytes &item(uint32_t type, const std::string &descr, const std::string &command, const std::string &args,
              const std::string &host) {
    return word(type).text(descr).text(command).text(args).text(host);
  }
};

// main: "Tools" (2 items: a command, a sub-menu "More" holding a pipe and a
// sub-menu "Deep" with a form).
std::string twoLevelFile() {
  Bytes f;
  // The widths 9, 11 and 7 are deliberately not all what add() would compute (10, 11 and 10), so a
  // load that recomputed them would show.
  f.text("main").text("Main menu").word(9).word(2);
  f.item(0, "List them", "ls", "-l", "");
  f.item(1, "More tools", "", "", "").text("more").text("More").word(11).word(2);
  f.item(3, "Disk usage", "du", "-s .", "hostB");
  f.item(1, "Deeper menu", "", "", "").text("deep").text("Deep").word(7).word(1);
  f.item(4, "Run a form", "F", "X", "");
  return f.b;
}

// Built from the deepest menu up, so that each sub-menu is ready when its item takes it. Every
// menu passes to the item above it through child(), and every item to its menu through add(); the
// caller owns only the returned top menu and frees the whole tree by deleting it.
ObSMenu *buildTwoLevel() {
  ObSMenu *deep = new ObSMenu(String("deep"), String("Deep"));
  deep->add(MItem::build(deep, MItem::VEXRUN_ITEM, String("Run a form"), String("F"), String("X"), String()));
  ObSMenu *more = new ObSMenu(String("more"), String("More"));
  more->add(MItem::build(more, MItem::PIPE_ITEM, String("Disk usage"), String("du"), String("-s ."), String("hostB")));
  MItem *toDeep = MItem::build(more, MItem::MN_ITEM, String("Deeper menu"), String(), String(), String());
  toDeep->menuItem()->child(deep);
  more->add(toDeep);
  ObSMenu *main = new ObSMenu(String("main"), String("Main menu"));
  main->add(MItem::build(main, MItem::WCMD_ITEM, String("List them"), String("ls"), String("-l"), String()));
  MItem *toMore = MItem::build(main, MItem::MN_ITEM, String("More tools"), String(), String(), String());
  toMore->menuItem()->child(more);
  main->add(toMore);
  return main;
}

std::string stored(const ObSMenu &m) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  EXPECT_EQ(m.store(f), 0);
  // The stream sets buf and size for good only when it is flushed or closed, so the copy must come
  // after fclose. The buffer is then the caller's to free.
  fclose(f);
  std::string out(buf, size);
  free(buf);
  return out;
}

int loaded(ObSMenu &m, const std::string &bytes) {
  FILE *f = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
  const int r = m.load(f);
  fclose(f);
  return r;
}

// The exit condition for EXPECT_EXIT: a normal exit with a non-zero status. A child killed by a
// signal, as in a crash, does not count.
bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

std::string s(const String &v) { return !v ? std::string() : std::string(toCharPtr(v)); }

// The tree as text: every menu and item with its fields.
std::string describe(const ObSMenu &m, int depth = 0) {
  std::string out = std::string(depth * 2, ' ') + s(m.name()) + "/" + s(m.descr()) + " w" + std::to_string(m.width()) + "\n";
  for (int32_t i = 0; i < m.nItems(); ++i) {
    MItem *it = m.item(i);
    // A parent pointer that is not the menu holding the item adds a visible mark, so comparing two
    // descriptions also checks the back links.
    out += std::string(depth * 2 + 1, ' ') + std::to_string(it->type()) + " " + s(it->descr()) + "|" + s(it->command()) +
           "|" + s(it->arguments()) + "|" + s(it->host()) + (it->parent() == &m ? "" : " (wrong parent)") + "\n";
    // Needs every sub-menu item to have its menu; load() guarantees that, as an item whose
    // sub-menu fails to load is refused.
    if (MnItem *mn = it->menuItem()) out += describe(*mn->child(), depth + 1);
  }
  return out;
}

TEST(ObSMenu, TwoLevelsStoreToTheFileBytesAndLoadToTheSameTree) {
  startTestProcess("obsmenu_test");
  ObSMenu *main = buildTwoLevel();
  EXPECT_EQ(main->width(), 10);  // "More tools"
  const std::string file = twoLevelFile();
  // Widths as the file has them (the built menus have 10, 11 and 10).
  std::string fromCode = stored(*main);
  // Only the sizes can agree: the widths differ in value, but each takes four bytes whatever it
  // holds.
  EXPECT_EQ(fromCode.size(), file.size());
  // Starts with other names, so the description below also proves that load() replaces them.
  ObSMenu back(String("x"), String("y"));
  ASSERT_EQ(loaded(back, file), 0);
  // Equal bytes show that load() keeps the widths of the file, even 9 beside the 10 characters of
  // "More tools".
  EXPECT_EQ(stored(back), file);
  EXPECT_EQ(describe(back),
            "main/Main menu w9\n"
            " 0 List them|ls|-l|\n"
            " 1 More tools|||\n"
            "  more/More w11\n"
            "   3 Disk usage|du|-s .|hostB\n"
            "   1 Deeper menu|||\n"
            "    deep/Deep w7\n"
            "     4 Run a form|F|X|\n");
  // What code builds stores and loads back to itself.
  ObSMenu again{String(), String()};
  ASSERT_EQ(loaded(again, fromCode), 0);
  EXPECT_EQ(describe(again), describe(*main));
  EXPECT_EQ(stored(again), fromCode);
  delete main;
}

TEST(ObSMenu, RefusedFilesLeaveTheMenuEmpty) {
  startTestProcess("obsmenu_test");
  const std::string good = twoLevelFile();
  std::string deep;
  // Each round opens a menu whose only item holds the next one. After 33 rounds the closing menu
  // sits at level 33, past MAX_LEVEL, while 32 rounds below end at level 32, the last one allowed.
  // The width is 1 because 0 beside the description "s" would be refused for another reason.
  for (int i = 0; i < 33; ++i) deep += Bytes().text("m").text("d").word(1).word(1).item(1, "s", "", "", "").b;
  deep += Bytes().text("m").text("d").word(0).word(0).b;
  std::string notDeep;
  for (int i = 0; i < 32; ++i) notDeep += Bytes().text("m").text("d").word(1).word(1).item(1, "s", "", "", "").b;
  notDeep += Bytes().text("m").text("d").word(0).word(0).b;
  struct Case {
    const char *what;
    std::string bytes;
    int result;
  };
  // Sizes behind some cases: the item x, c takes 4 + 3 + 3 + 2 + 2 = 14 bytes, and 14 / 12 allows
  // one record, so a count of 2 is refused before any item is read. Cutting 3 bytes from the valid
  // file removes the last host's length and the "X" before it. Nine bytes end after the first
  // letter of the title. Strings with a NUL inside are given their size, and are split so that
  // "abcd" is not read as part of the hex escape.
  const Case cases[] = {
      {"a valid file", good, 0},
      {"32 levels of sub-menus", notDeep, 0},
      {"33 levels of sub-menus", deep, -1},
      {"type 5", Bytes().text("m").text("d").word(0).word(1).item(5, "x", "c", "", "").b, -1},
      {"type -1", Bytes().text("m").text("d").word(0).word(1).item(0xffffffff, "x", "c", "", "").b, -1},
      {"the end inside an item", good.substr(0, good.size() - 3), -1},
      {"the end inside the header", good.substr(0, 9), -1},
      {"an empty file", "", -1},
      {"a negative count", Bytes().text("m").text("d").word(0).word(0xffffffff).b, -1},
      {"a count the file cannot hold", Bytes().text("m").text("d").word(0).word(2).item(0, "x", "c", "", "").b, -1},
      {"a huge count", Bytes().text("m").text("d").word(0).word(0x7fffffff).b, -1},
      {"a width past 65,535", Bytes().text("m").text("d").word(65536).word(0).b, -1},
      {"a negative width", Bytes().text("m").text("d").word(0xffffffff).word(0).b, -1},
      {"width 0 beside a description", Bytes().text("m").text("d").word(0).word(1).item(0, "x", "c", "", "").b, -1},
      {"width 0 beside empty descriptions", Bytes().text("m").text("d").word(0).word(1).item(0, "", "c", "", "").b, 0},
      {"a String longer than the rest of the file",
       Bytes().text("m").text("d").word(4).word(1).word(0).text("Item").text("c").text("").b +
           std::string("\x10\x00" "abcd", 6),
       -1},
      {"a String of 0xFFFE bytes with 4 left", Bytes().text("m").b + std::string("\xff\xfe" "abcd", 6), -1},
  };
  for (const Case &c : cases) {
    ObSMenu m(String("before"), String("Before"));
    // The old item and its width of 3 make the checks below meaningful: a refused load must drop
    // what the menu held before, not just add nothing.
    m.add(MItem::build(&m, MItem::WCMD_ITEM, String("old"), String("true"), String(), String()));
    EXPECT_EQ(loaded(m, c.bytes), c.result) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(m.nItems(), 0) << c.what;
      EXPECT_EQ(m.width(), 0) << c.what;
    }
  }
}

TEST(ObSMenu, HighValuesAndControlBytesOfTheShownTexts) {
  startTestProcess("obsmenu_test");
  // The high value (0xFFFF) is a legal String: it stays the high value and
  // counts as its text "(high value)".
  const std::string high("\xff\xff", 2);
  Bytes f;
  f.b += high;  // name
  f.text("T\x1b[1;1Hitle");
  // 12 is the length of "(high value)". The second description is longer, which load() accepts, as
  // it compares only a width of 0 with the descriptions.
  f.word(12).word(2);
  // Written without item(), which would put a length before the two bytes; the next line completes
  // the record with command, arguments and host.
  f.word(3).b += high;
  f.text("echo").text("x").text("");
  f.item(0, "Esc\x1b[1;1H\x07\x9b here", "prog", "a\x1b", "");
  ObSMenu m{String(), String()};
  ASSERT_EQ(loaded(m, f.b), 0);
  EXPECT_EQ(m.name().length(), String::HIGH_LENGTH);
  EXPECT_EQ(m.item(0)->descr().length(), String::HIGH_LENGTH);
  // Control bytes of the texts shown become '?'; commands are not shown
  // and keep their bytes.
  EXPECT_EQ(s(m.descr()), "T?[1;1Hitle");
  // Three control bytes give three '?': 0x1b, 0x07 and 0x9b, the last from the range 0x80 to 0x9f.
  // The text keeps its length.
  EXPECT_EQ(s(m.item(1)->descr()), "Esc?[1;1H?? here");
  EXPECT_EQ(s(m.item(1)->arguments()), "a\x1b");
  ObSMenu built(String("b"), String("B"));
  // The pointer value 1 stands for the high value. add() must measure the text shown for it, as
  // reading through that pointer would crash.
  built.add(MItem::build(&built, MItem::PIPE_ITEM, String(reinterpret_cast<const char *>(1)), String("true"), String(), String()));
  EXPECT_EQ(built.width(), 12);
}

TEST(ObSystemMenuFiles, OnlyAWholeRegularFileIsAMenuFile) {
  startTestProcess("obsmenu_test");
  char dir[] = "/tmp/obsmenu_kindXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  // A FIFO is refused at once (no open that waits for a writer).
  ASSERT_EQ(mkfifo((d + "/fifo.mno").c_str(), 0644), 0);
  ObSMenu m{String(), String()};
  EXPECT_EXIT(ObSystem::loadMenu(&m, String((d + "/fifo.mno").c_str())), failed, "fifo.mno: the file is no menu file");
  // A directory can be opened for reading, so it is the check for a regular file that refuses it,
  // not the open.
  mkdir((d + "/dir.mno").c_str(), 0755);
  EXPECT_EXIT(ObSystem::loadMenu(&m, String((d + "/dir.mno").c_str())), failed, "dir.mno: the file is no menu file");
  // Bytes after the menu: its count is smaller than the records.
  std::string twoItems = Bytes().text("m").text("d").word(4).word(1).item(0, "Item", "c", "", "").b;
  // The header counts one item, so this second record of 4 + 6 + 3 + 2 + 2 = 17 bytes is left
  // over. The menu itself loads; loadMenu then finds a byte where the end should be.
  twoItems += Bytes().item(0, "Item", "c", "", "").b;
  std::ofstream(d + "/long.mno") << twoItems;
  EXPECT_EXIT(ObSystem::loadMenu(&m, String((d + "/long.mno").c_str())), failed, "long.mno: the file is no menu file");
  // A String longer than the rest of the file: damaged, named as such.
  std::ofstream(d + "/cut.mno") << Bytes().text("m").text("d").word(4).word(1).word(0).text("Item").b +
                                       std::string("\x10\x00" "abcd", 6);
  EXPECT_EXIT(ObSystem::loadMenu(&m, String((d + "/cut.mno").c_str())), failed,
              "cut.mno: the file is no menu file, or it is damaged");
  // Without those 17 bytes the count and the records agree, and the same file is accepted.
  std::ofstream(d + "/whole.mno") << twoItems.substr(0, twoItems.size() - 17);
  ObSystem::loadMenu(&m, String((d + "/whole.mno").c_str()));
  EXPECT_EQ(m.nItems(), 1);
  std::system(("rm -rf '" + d + "'").c_str());
}

// Stand-in programs on a private PATH that record their arguments.
class StandIns {
 public:
  // Each script appends its name and arguments as one line to a common log, so the log shows which
  // programs ran, how they were called and in what order.
  StandIns() {
    char dir[] = "/tmp/obsmenu_binXXXXXX";
    dir_ = mkdtemp(dir);
    for (const char *name : {"quellan", "vexrun", "prog"}) {
      const std::string path = dir_ + "/" + name;
      std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> " << dir_ << "/log\n";
      chmod(path.c_str(), 0755);
    }
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    oldPath_ = getenv("PATH");
    // The old path stays behind the new directory, so the scripts win over programs of the same
    // name while other commands are still found.
    setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
  }
  ~StandIns() {
    setenv("PATH", oldPath_.c_str(), 1);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Gives "" while no script has run, since the log file does not exist until then.
  std::string log() const {
    std::ifstream in(dir_ + "/log");
    std::stringstream t;
    t << in.rdbuf();
    return t.str();
  }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
  std::string oldPath_;
};

TEST(MItem, CommandLinesAndTheHostRule) {
  startTestProcess("obsmenu_test");
  StandIns bin;
  ObSMenu m(String("m"), String("M"));
  // A null host makes an item without one. The items are not added to m, so the loop below has to
  // delete them.
  auto item = [&](int32_t type, const char *command, const char *args, const char *host) {
    return MItem::build(&m, type, String("d"), String(command), String(args), String(host));
  };
  struct Case {
    MItem *item;
    const char *dest;
    int32_t result;
    std::string ran;
  };
  // The third case shows that the destination host goes before the item's own; the one with h"q
  // shows that it is checked even for an item that has none.
  const Case cases[] = {
      {item(MItem::WCMD_ITEM, "prog", "a b", nullptr), nullptr, 0, "prog a b\n"},
      {item(MItem::WCMD_ITEM, "prog", "a", "hostA"), nullptr, 0, "quellan hostA prog a\n"},
      {item(MItem::WCMD_ITEM, "prog", "a", "hostA"), "dest", 0, "quellan dest prog a\n"},
      {item(MItem::VEXRUN_ITEM, "F", "X", nullptr), nullptr, 0, "vexrun -b X F\n"},
      {item(MItem::VEXRUN_ITEM, "F", "X", "hostV"), nullptr, 0, "quellan hostV vexrun -b X F\n"},
      // A host of more than one word, or one taken for an option, runs
      // nothing.
      {item(MItem::WCMD_ITEM, "prog", "a", "two words"), nullptr, -1, ""},
      {item(MItem::WCMD_ITEM, "prog", "a", "-oProxyCommand=x"), nullptr, -1, ""},
      {item(MItem::VEXRUN_ITEM, "F", "X", nullptr), "h\"q", -1, ""},
      {item(MItem::WCMD_ITEM, "no-such-program-here", "", nullptr), nullptr, -1, ""},
  };
  // The log is never emptied, so the expected text grows with it. A case that must run nothing
  // adds "", and any line it wrote would show at once.
  std::string expected;
  for (const Case &c : cases) {
    ObSystem::destHost(String(c.dest));
    EXPECT_EQ(c.item->execute(), c.result) << c.item->type() << " " << s(c.item->host());
    expected += c.ran;
    EXPECT_EQ(bin.log(), expected);
    delete c.item;
  }
  // The destination host outlives this test; left set, it would send the commands of later tests
  // through quellan.
  ObSystem::destHost(String());
}

TEST(ObSMenu, OneItemRunsAtOnceAndNoItemsWarn) {
  startTestProcess("obsmenu_test");
  StandIns bin;
  ObSMenu one(String("one"), String("One"));
  one.add(MItem::build(&one, MItem::WCMD_ITEM, String("Only"), String("prog"), String("alone"), String()));
  // A single item runs without the pop-up, so no key has to be pressed here.
  EXPECT_EQ(one.execute(), 0);
  EXPECT_EQ(bin.log(), "prog alone\n");
  ObSMenu none(String("none"), String("None"));
  EXPECT_EQ(none.execute(), -1);
}

TEST(ObSystemMenuFiles, StoreReplacesTheFileWhole) {
  startTestProcess("obsmenu_test");
  char dir[] = "/tmp/obsmenu_fileXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/main.mno";
  std::ofstream(file) << "old";
  ObSMenu *main = buildTwoLevel();
  ObSystem::storeMenu(main, String(file.c_str()));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // mkstemp creates its file readable by the owner only; storeMenu has to widen the mode before
  // the rename.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ObSMenu back{String(), String()};
  ObSystem::loadMenu(&back, String(file.c_str()));
  EXPECT_EQ(describe(back), describe(*main));
  // A file that cannot be replaced (here a directory) is a fatal error
  // naming it; no temporary file is left.
  const std::string blocked = std::string(dir) + "/blocked.mno";
  mkdir(blocked.c_str(), 0755);
  // The temporary file can be written, but a file cannot be renamed over a directory, so this
  // reaches the path that removes it again.
  EXPECT_EXIT(ObSystem::storeMenu(main, String(blocked.c_str())), failed, "blocked.mno");
  // A refused menu file and a missing one are fatal errors naming the file.
  std::ofstream(std::string(dir) + "/bad.mno") << "\x00\x01m";
  ObSMenu m{String(), String()};
  EXPECT_EXIT(ObSystem::loadMenu(&m, String((std::string(dir) + "/bad.mno").c_str())), failed, "bad.mno");
  EXPECT_EXIT(ObSystem::loadMenu(&m, String((std::string(dir) + "/gone.mno").c_str())), failed, "gone.mno");
  delete main;
  const std::string left = std::string(dir);
  // The three entries are main.mno, blocked.mno and bad.mno; gone.mno was never made. A leftover
  // temporary file, named after its target with a suffix, would be a fourth.
  EXPECT_EQ(std::system(("test $(ls '" + left + "' | wc -l) -eq 3").c_str()), 0);
  std::system(("rm -rf '" + left + "'").c_str());
}

}  // namespace
