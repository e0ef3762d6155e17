/*
 * Drives PhysLayout from the outside: a test writes a small layout file into a temporary
 * directory, loads it, and checks the entries, the offsets they map or the bytes that come back
 * after a store. Many tests put the layout in an inner block, because its destructor is what
 * writes a changed layout and the file may only be examined after that. Mapping checks go through
 * expectMapping, which compares both the chosen part and the offset inside it. Errors in a layout
 * file end the process, so those tests load the file in a child and match the message it prints.
 */
#include "osfile/layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "osfile/osfile_testutil.h"

namespace {

using filetest::abnormalExit;
using filetest::readAll;
using filetest::TempDir;

// ASSERT_TRUE returns only from this helper: a failed write marks the test as failed, but the
// calling test still runs on. The qualified name inside is needed to reach the helper of the test
// library instead of calling this function again.
void writeFile(const std::string &name, const std::string &body) { ASSERT_TRUE(filetest::writeFile(name, body)); }

struct Mapped {
  off_t offset;
  int32_t part;
  off_t inPart;
};

// Checks the part and the offset inside it for each case. part() overwrites the offset it is
// given, so every case works on a copy, and the second check must follow the first because it
// reads what part() left there.
void expectMapping(const PhysLayoutEntry &e, int32_t bs, std::initializer_list<Mapped> cases) {
  for (const Mapped &c : cases) {
    off_t o = c.offset;
    EXPECT_EQ(e.part(o, bs), c.part) << c.offset;
    EXPECT_EQ(o, c.inPart) << c.offset;
  }
}

}  // namespace

// The kilobyte cases sit on both sides of the limit: 2097151 * 1024 = 2147482624 still fits under
// 2147483646, while 2097152 * 1024 = 2147483648 does not. A unit letter without digits and a
// second letter after a valid unit are both bad units, and the character reported is the one where
// reading stopped.
TEST(LayoutSize, UnitsLimitsAndBadText) {
  const struct {
    const char *text;
    LayoutSizeStatus status;
    off_t bytes;
    char unit;
  } cases[] = {
      {"2", SIZE_OK, 2048, 0},  // no unit counts kilobytes
      {"64K", SIZE_OK, 65536, 0},
      {"64k", SIZE_OK, 65536, 0},
      {"1M", SIZE_OK, 1048576, 0},
      {"3m", SIZE_OK, 3145728, 0},
      {"1g", SIZE_OK, 1073741824, 0},
      {"0", SIZE_OK, 0, 0},
      {"2097151", SIZE_OK, 2147482624, 0},
      {"", SIZE_OK, NULL_SIZE, 0},
      {"3g", SIZE_TOO_LARGE, 0, 0},  // 3221225472: would wrap round in 32 bits
      {"2G", SIZE_TOO_LARGE, 0, 0},
      {"2097152", SIZE_TOO_LARGE, 0, 0},
      {"99999999999999999999999999k", SIZE_TOO_LARGE, 0, 0},
      {"5x", SIZE_BAD_UNIT, 0, 'x'},
      {"5kb", SIZE_BAD_UNIT, 0, 'b'},
      {"K", SIZE_BAD_UNIT, 0, 'K'},
      {"-1", SIZE_BAD_UNIT, 0, '-'},
      {"1 k", SIZE_BAD_UNIT, 0, ' '},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    off_t bytes = 0;
    char unit = 0;
    ASSERT_EQ(parseLayoutSize(String(c.text), bytes, unit), c.status);
    // The byte count is compared only on success and the offending character only for a bad unit;
    // a size that is too large has just its status checked.
    if (c.status == SIZE_OK) {
      EXPECT_EQ(bytes, c.bytes);
    } else if (c.status == SIZE_BAD_UNIT) {
      EXPECT_EQ(unit, c.unit);
    }
  }
}

TEST(PhysLayout, MissingFileIsCreatedEmptyAndNeverRewritten) {
  TempDir d;
  const std::string name = d.path + "/layout";
  {
    // The block ends the layout before the file is examined, so the stat below also covers
    // whatever the destructor does.
    PhysLayout l(String(name.c_str()));
    EXPECT_TRUE(l.ok());
    EXPECT_EQ(l.nEntries(), 0);
    EXPECT_EQ(l.find(String("anything")), nullptr);
    EXPECT_FALSE(l.modified());
  }
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  // A loaded, unchanged layout keeps its file as written, comments and all.
  const std::string body = "# parts of the data files\n*\tpacked\t/d   # trailing comment\n";
  writeFile(name, body);
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // A store renames a new file over the old one, so even a rewrite with identical bytes would
  // change the inode. Comparing it proves that the file was left alone, which comparing the text
  // alone could not.
  const ino_t inode = st.st_ino;
  {
    PhysLayout l(String(name.c_str()));
    EXPECT_EQ(l.nEntries(), 1);
    EXPECT_EQ(l.entry(0)->part(0), "/d");
    EXPECT_EQ(l.entry(0)->line(), 2);
  }
  EXPECT_EQ(readAll(name), body);
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
}

TEST(PhysLayout, UnreadableFileIsNotOkAndNotWritten) {
  TempDir d;
  PhysLayout l(d.dir());  // a directory: cannot be read as a file
  EXPECT_FALSE(l.ok());
  // Adding still works in memory on a layout that is not ok; only writing is held back. store()
  // then returns 0 without writing, and the flag that stays set is what shows it.
  EXPECT_GE(l.addPackedEntry(String("*"), String("/d"), String()), 0);
  EXPECT_EQ(l.store(), 0);
  EXPECT_TRUE(l.modified());  // nothing was written over it
}

TEST(PhysLayout, WildcardPatternsMatchWholeNamesInFileOrder) {
  TempDir d;
  writeFile(d.path + "/l",
            "*.idx\tPACKED\t/i\n"
            "data?\tPacked\t/d\n"
            "\n"
            "#*\tPACKED\t/never\n"
            "*\tPACKED\t/all\n");
  PhysLayout l(d.file("l"));
  // Five lines give three entries: the empty line and the one starting with '#' are skipped and
  // take no position, so "*" is entry 2.
  ASSERT_EQ(l.nEntries(), 3);
  const struct {
    const char *name;
    int32_t from;
    const char *dir;
  } cases[] = {
      {"x.idx", 0, "/i"},    {"data1", 0, "/d"},    {"data12", 0, "/all"},  // '?' is one character
      {"x.idxy", 0, "/all"}, {"ydata1", 0, "/all"}, {"x.idx", 1, "/all"},   // search from a later entry
  };
  // The order of the file decides: "x.idx" matches both entry 0 and entry 2 and gets "/i", but a
  // search from position 1 passes over entry 0 and ends at "/all".
  for (const auto &c : cases) {
    PhysLayoutEntry *e = l.find(String(c.name), c.from);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->part(0), c.dir) << c.name;
  }
  // Position 3 is just past the last entry, which gives no match and no error, although "*" would
  // match any name.
  EXPECT_EQ(l.find(String("x"), 3), nullptr);
  EXPECT_NE(l.entry(0)->packedEntry(), nullptr);
  EXPECT_EQ(l.entry(0)->rangeEntry(), nullptr);
  EXPECT_EQ(l.entry(0)->roundRobinEntry(), nullptr);
}

TEST(PhysLayout, RoundRobinStripesInTurns) {
  TempDir d;
  writeFile(d.path + "/l",
            "*.dat\tROUNDROBIN\t64K\t/a,/b\n"
            "*.tiny\troundrobin\t3K\t/a,/b,/c\n");
  PhysLayout l(d.file("l"));
  ASSERT_EQ(l.nEntries(), 2);
  RoundRobinEntry *rr = l.entry(0)->roundRobinEntry();
  ASSERT_NE(rr, nullptr);
  EXPECT_EQ(rr->nParts(), 2);
  EXPECT_EQ(rr->stripeSize(), 65536);
  EXPECT_EQ(rr->part(1), "/b");
  // Offset 196615 lies in stripe 3 (196608 / 65536). With two directories, odd stripes belong to
  // part 1, and this is its second one, so the offset there is 65536 + 7.
  expectMapping(*rr, 1024,
                {{0, 0, 0},
                 {65535, 0, 65535},
                 {65536, 1, 0},
                 {131071, 1, 65535},
                 {131072, 0, 65536},
                 {196608 + 7, 1, 65536 + 7}});
  // 3K cut to the block size 2048 would be one block: the stripe is 2 blocks.
  expectMapping(*l.entry(1), 2048, {{4095, 0, 4095}, {4096, 1, 0}, {8192, 2, 0}, {12288, 0, 4096}});
  // The first stripe ends at 65536, and 65536 - 65000 = 536.
  off_t o = 65000;
  off_t left = 0;
  EXPECT_EQ(rr->locate(o, 1024, left), 0);
  EXPECT_EQ(left, 536);  // bytes to the end of the stripe
}

TEST(PhysLayout, RangedFillsRangeByRange) {
  TempDir d;
  writeFile(d.path + "/l",
            "big\tRANGED\t/a:1M,/b\n"
            "small\tRANGED\t/a:1,/b:1,/c\n");
  PhysLayout l(d.file("l"));
  ASSERT_EQ(l.nEntries(), 2);
  RangedEntry *r = l.entry(0)->rangeEntry();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->ranges().size(), 2u);
  EXPECT_EQ(r->ranges()[0].size, 1048576);
  EXPECT_EQ(r->ranges()[1].size, NULL_SIZE);
  // The last range has no size and takes the rest, so its offset is the logical one less the
  // 1048576 bytes of the first range, here beyond what 32 bits can hold.
  expectMapping(*r, 1024,
                {{0, 0, 0}, {1048575, 0, 1048575}, {1048576, 1, 0}, {off_t(5) << 32, 1, (off_t(5) << 32) - 1048576}});
  // Sizes below the block size: the first range is at least two blocks, the
  // later ones at least one.
  expectMapping(*l.entry(1), 4096, {{8191, 0, 8191}, {8192, 1, 0}, {12287, 1, 4095}, {12288, 2, 0}});
}

TEST(PhysLayout, StoreThenLoadGivesTheSameLayout) {
  TempDir d;
  const std::string name = d.path + "/l";
  const std::string body =
      "*.dat\tROUNDROBIN\t64k\t/a,/b\n"
      "r*\tRANGED\t/x:1M,/y:2,/z\n"
      "c*\tRANGED\tc:/x:1M,c:/y:\n"  // a ':' in a directory
      "p\tPACKED\t/p\n";
  writeFile(name, body);
  {
    PhysLayout l(String(name.c_str()));
    ASSERT_EQ(l.nEntries(), 4);
    // The last ':' separates the size, so "c:/y:" is the directory "c:/y" with an empty size. That
    // makes it a valid last range.
    EXPECT_EQ(l.entry(2)->part(1), "c:/y");
    EXPECT_EQ(l.addPackedEntry(String("q?"), String("/base"), String("sub")), 4);
    EXPECT_EQ(l.entry(4)->part(0), "/base/sub");
    EXPECT_TRUE(l.modified());
  }  // stored by the destructor
  // The suffix has no field of its own in the file: it is written as part of the directory, so
  // after loading again "/base/sub" is simply the directory.
  const std::string expected = body + "q?\tPACKED\t/base/sub\n";
  EXPECT_EQ(readAll(name), expected);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // The file now in place is the newly created one, so its mode comes from the store and not from
  // the file that was there before.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  {
    PhysLayout l(String(name.c_str()));
    ASSERT_EQ(l.nEntries(), 5);
    EXPECT_EQ(l.find(String("q1"))->part(0), "/base/sub");
    EXPECT_EQ(l.find(String("c1"))->part(1), "c:/y");
    // Removing entry 1 drops the "r*" line, and later entries move up one position. The explicit
    // store clears the modified flag, which leaves the destructor nothing to write.
    l.delEntry(1);
    EXPECT_EQ(l.store(), 0);
    EXPECT_FALSE(l.modified());
  }
  EXPECT_EQ(readAll(name),
            "*.dat\tROUNDROBIN\t64k\t/a,/b\nc*\tRANGED\tc:/x:1M,c:/y:\np\tPACKED\t/p\nq?\tPACKED\t/base/sub\n");
  // No temporary file is left beside it.
  EXPECT_EQ(std::system(("test $(ls -A " + d.path + " | wc -l) -eq 1").c_str()), 0);
}

// A last range whose directory ends in a blank keeps its empty size on
// store: without the ':' the end of the line would drop the blank.
TEST(PhysLayout, ARangeDirectoryEndingInABlankStoresBackTheSame) {
  TempDir d;
  const std::string name = d.path + "/l";
  const std::string body = "b*\tRANGED\t/x :1M,/y\r:\n";
  writeFile(name, body);
  // The second round loads what the first one stored, so a blank lost on the way out would show up
  // in the parts as well as in the text.
  for (int round = 0; round < 2; ++round) {
    PhysLayout l(String(name.c_str()));
    ASSERT_EQ(l.nEntries(), 1);
    EXPECT_EQ(l.entry(0)->part(0), "/x ");
    EXPECT_EQ(l.entry(0)->part(1), "/y\r");
    // Adding an entry and removing it at once leaves the entries as they were but marks the layout
    // modified; without that, store() would write nothing and the comparison would prove nothing.
    l.delEntry(l.addPackedEntry(String("q"), String("/q"), String()));
    EXPECT_EQ(l.store(), 0);
    EXPECT_EQ(readAll(name), body);
  }
}

// A file written with CR LF, or with blanks before a tab, reads as the
// clean line and is stored back as it: a field never keeps a blank at its
// end that the next load would drop.
TEST(PhysLayout, BlanksAtFieldEndsAreDropped) {
  TempDir d;
  const std::string name = d.path + "/l";
  writeFile(name, "a \tPACKED \t/d\r\nr*\tRANGED\t/x:1M,/y\r\tmore\r\n");
  {
    PhysLayout l(String(name.c_str()));
    ASSERT_EQ(l.nEntries(), 2);
    EXPECT_EQ(l.entry(0)->pattern(), "a");
    EXPECT_EQ(l.entry(0)->part(0), "/d");
    EXPECT_EQ(l.entry(1)->part(1), "/y");
    // This change makes the destructor write the file, which shows the cleaned form of the first
    // line. Everything after the range field, here "more", is ignored on load.
    l.delEntry(1);
    l.addPackedEntry(String("r*"), String("/z"), String());
  }
  EXPECT_EQ(readAll(name), "a\tPACKED\t/d\nr*\tPACKED\t/z\n");
}

TEST(PhysLayout, AddedEntriesMustStoreAsOneLine) {
  TempDir d;
  PhysLayout l(d.file("l"));
  const char *bad[][3] = {
      {"", "/d", ""},   {"a\tb", "/d", ""}, {"a", "/d\n*\tPACKED\t/etc", ""}, {"a", "", ""}, {"a", "/d", "s#x"},
      {"a", "/d ", ""}, {"a", "/d\r", ""},
  };
  // A refused entry gives -1 and changes nothing, so the layout stays unmodified. The suffix is
  // checked too, since a '#' in it would start a comment when the line is read back.
  for (const auto &b : bad) EXPECT_EQ(l.addPackedEntry(String(b[0]), String(b[1]), String(b[2])), -1) << b[0];
  EXPECT_EQ(l.nEntries(), 0);
  EXPECT_FALSE(l.modified());
}

// Every error of a layout file is fatal and names the file and its line.
TEST(PhysLayoutDeathTest, ErrorsNameTheLine) {
  using namespace std::string_literals;
  const struct {
    std::string body;
    const char *fatal;
  } cases[] = {
      {"# c\n\tPACKED\t/d\n", "l: line 2 "},
      {"a\tPACKED\t/d\nb\tSTACKED\t/d\n", "l: line 2 "},
      {"a\tPACKED\n", "l: line 1 "},
      {"a\tPACKED\t\t/d\n", "l: line 1 "},
      {"a\tRANGED\n", "l: line 1 "},
      {"a\tROUNDROBIN\t64K\n", "l: line 1 "},
      {"a\tROUNDROBIN\t\t/a,/b\n", "l: line 1 "},
      {"\n\na\tROUNDROBIN\t64K\t/a,,/b\n", "l: line 3 "},
      {"a\tRANGED\t:1M,/b\n", "l: line 1 "},
      {"a\tRANGED\t/a:1M,/b,/c\n", "l: line 1: in the ranges /a:1M,/b,/c of a every range but the last"},
      {"a\tRANGED\t/a:1M,/b:1M\n", "l: line 1: in the ranges"},
      {"x\tPACKED\t/d\na\tROUNDROBIN\t3g\t/a,/b\n", "l: line 2: a size may not exceed 2147483646 bytes"},
      {"a\tRANGED\t/a:4t,/b\n", "l: line 1: unknown size unit \"t\""},
      {"a\tPACKED\t/d\0/../etc\n"s, "l: line 1 "},  // a NUL would cut the path
      {"a\tPACKED\t/" + std::string(4100, 'd') + "\n", "l: line 1 is longer than 4095"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fatal);
    TempDir d;
    writeFile(d.path + "/l", c.body);
    EXPECT_EXIT(
        {
          filetest::startInChild();
          PhysLayout l(d.file("l"));
        },
        abnormalExit, c.fatal);
  }
}

TEST(PhysLayoutDeathTest, AStoreThatCannotCreateItsFileIsFatal) {
  TempDir d;
  const std::string sub = d.path + "/gone";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // The constructor creates the empty file, so it must be unlinked before rmdir can remove the
  // directory. The added entry is needed as well: an unmodified layout would return from store()
  // without trying to create anything.
  EXPECT_EXIT(
      {
        filetest::startInChild();
        PhysLayout l(String((sub + "/l").c_str()));
        l.addPackedEntry(String("*"), String("/d"), String());
        unlink((sub + "/l").c_str());
        rmdir(sub.c_str());
        l.store();
      },
      abnormalExit, "Cannot create the file .*/gone/l");
}

// NOPARTS and LAYOUTBLOCKSIZE are raised by OsFile when it opens a file through a layout, so the
// list covers that code as well as the layout itself.
TEST(PhysLayoutDeathTest, MessageKeysAreShipped) {
  filetest::expectShippedKeys({"BADAMOUNT", "BADUNIT", "LASTMUSTBENULL", "LAYOUTBLOCKSIZE", "NOPARTS", "CANTOPENFILE",
                               "CNFMALFORMED2", "CNFLINETOOLONG", "CNFWRITEFAILED"});
}
