/*
 * Checks how the argument text is joined and cut off, and that a set replaces what the first get
 * computed. The record is shared by the whole process, so the second test puts back the values it
 * found.
 */
#include "dbconn/procvalues.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
TEST(ProcessValues, ArgumentText) {
  const std::string a60(60, 'a');
  const std::string b10(10, 'b');
  const std::string c5(5, 'c');
  const struct {
    std::vector<const char *> argv;
    std::string text;
  } cases[] = {
      {{"prog"}, ""},
      {{"prog", "a", "b"}, "a b"},
      // 60 + 1 + 10 = 71 passes 70 with the second argument: it is kept, the
      // third is not.
      {{"prog", a60.c_str(), b10.c_str(), c5.c_str()}, a60 + " " + b10},
      // Exactly 70 is not yet longer than 70: one more argument follows.
      {{"prog", a60.c_str(), "123456789", c5.c_str(), "x"}, a60 + " 123456789 " + c5},
  };
  for (const auto &c : cases) {
    std::vector<const char *> argv = c.argv;
    // The terminating null is added to the copy only, so the argument count, taken from the
    // original, leaves it out as in a real argv.
    argv.push_back(nullptr);
    EXPECT_STREQ(toCharPtr(processArgsText(static_cast<int32_t>(c.argv.size()), argv.data())),
                 c.text.c_str());
  }
}

TEST(ProcessValues, FirstGetComputesThenSetReplacesAll) {
  int32_t code = 0;
  String node, program, args, tty;
  getProcessValues(code, node, program, args, tty);
  EXPECT_EQ(code, 1101);
  // Holds even if the node name lookup fails, since an error text then stands in for it.
  EXPECT_FALSE(node.isNull());
  const String first[4] = {node, program, args, tty};
  setProcessValues(1101, "peer-node", "/usr/bin/client", "-x y", "/dev/pts/3");
  getProcessValues(code, node, program, args, tty);
  EXPECT_STREQ(toCharPtr(node), "peer-node");
  EXPECT_STREQ(toCharPtr(program), "/usr/bin/client");
  EXPECT_STREQ(toCharPtr(args), "-x y");
  EXPECT_STREQ(toCharPtr(tty), "/dev/pts/3");
  setProcessValues(1101, first[0], first[1], first[2], first[3]);  // for later tests
}
}  // namespace
