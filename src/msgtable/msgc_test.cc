// The message-file writer: the exact bytes it lays out, the escapes of its
// source format, and the sources it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "msgtable/msgtable.h"
#include "msgtable/msgtable_testutil.h"

namespace {

using msgtest::MsgDirTest;

TEST_F(MsgDirTest, WriterLaysOutHeaderSectionsTextsAndIndex) {
  ASSERT_EQ(compile("layout", "# a comment\nA = x\n[db]\nD =\nC = \\H\nB = ~C\n"), 0);
  // Entries before any section line belong to "main"; the index is sorted
  // by section, then key, and each text position points at its string.
  const unsigned char expected[] = {
      0x00, 0x00, 0x00, 0x1B,                                  // index position 27
      0x00, 0x04, 'm', 'a', 'i', 'n', 0x00, 0x02, 'd', 'b',   // section names
      0x00, 0x00,                                              // end of the names
      0x00, 0x01, 'x',                                         // 16: main.A
      0x00, 0x02, '~', 'C',                                    // 19: db.B, an alias
      0xFF, 0xFF,                                              // 23: db.C, the high value
      0x00, 0x00,                                              // 25: db.D, empty
      0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 'A', 0x00, 0x00, 0x00, 0x10,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 'B', 0x00, 0x00, 0x00, 0x13,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 'C', 0x00, 0x00, 0x00, 0x17,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 'D', 0x00, 0x00, 0x00, 0x19,
      0xFF, 0xFF, 0xFF, 0xFF,                                  // end of the index
  };
  EXPECT_EQ(msgtest::readFile(msgPath("layout")),
            std::string(reinterpret_cast<const char *>(expected), sizeof expected));
}

TEST_F(MsgDirTest, WriterOfAnEmptySourceListsNoSections) {
  ASSERT_EQ(compile("empty", "# nothing\n\n"), 0);
  EXPECT_EQ(msgtest::readFile(msgPath("empty")), std::string("\x00\x00\x00\x06\x00\x00\xFF\xFF\xFF\xFF", 10));
}

TEST_F(MsgDirTest, WriterTurnsEscapesAndContinuedLinesIntoText) {
  ASSERT_EQ(compile("escapes",
                    "[main]\n"
                    "TAB = a\\tb\\nc\\\\d\\x41\\x7e\n"
                    "TRAIL = prompt?\\s   \n"
                    "LONG = first \\\n"
                    "       # not a comment, \\\n"
                    "   last\n"
                    "EQ = a = b\n"
                    "BACKSLASH = ends in \\\\\n"
                    "NEXT = after\n"),
            0);
  MsgTable t("escapes", "main", false);
  EXPECT_EQ(t.find("TAB"), "a\tb\nc\\dA~");
  EXPECT_EQ(t.find("TRAIL"), "prompt? ");
  EXPECT_EQ(t.find("LONG"), "first # not a comment, last");
  EXPECT_EQ(t.find("EQ"), "a = b");
  EXPECT_EQ(t.find("BACKSLASH"), "ends in \\");
  EXPECT_EQ(t.find("NEXT"), "after");
}

TEST_F(MsgDirTest, WriterRefusesBrokenSourcesAndWritesNothing) {
  struct Case {
    const char *what;
    const char *source;
  } cases[] = {
      {"duplicate key", "A = 1\nA = 2\n"},
      {"unknown escape", "A = \\q\n"},
      {"short hex escape", "A = \\x4\n"},
      {"high value inside a text", "A = x\\H\n"},
      {"unterminated section", "[main\nA = 1\n"},
      {"empty section name", "[ ]\n"},
      {"no equals sign", "JUSTAKEY\n"},
      {"blank in a key", "A B = 1\n"},
      {"empty key", "= 1\n"},
      {"continued text at the end", "A = 1 \\\n"},
      {"alias to a missing key", "A = ~B\n"},
      {"alias to itself", "A = ~A\n"},
      {"alias loop", "A = ~B\nB = ~C\nC = ~A\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compile("bad", c.source, "english", "", false), 1);
    EXPECT_FALSE(std::filesystem::exists(msgPath("bad")));
  }
  // The alias checks alone can be switched off, for test fixtures.
  EXPECT_EQ(compile("bad", "A = ~A\n", "english", "", true), 0);
}

}  // namespace
