/*
 * Drives the log writers against a recorder installed as the sink, so that their entries land in a
 * vector the tests compare with expected values. The fixture swaps the recorder in before each
 * test and puts the earlier sink back afterwards. Only the write call passes through the sink:
 * opening and closing still reach the real openlog and closelog, so the handle test watches the
 * live count instead.
 */
#include "misc/syslog.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace {

struct Entry {
  int priority;
  std::string format;
  std::string text;
};

std::vector<Entry> entries;

// Stands in for the system's syslog: records the call, taking the one
// argument the writers give.
void record(int priority, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const char *text = va_arg(args, const char *);
  va_end(args);
  // The strings are copied here, since text points into a line local to SysLog::write that is gone
  // once the writer returns.
  entries.push_back({priority, format, text});
}

class SysLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entries.clear();
    previous = setSysLogSink(record);
  }
  void TearDown() override { setSysLogSink(previous); }
  SysLogSink previous = nullptr;
};

TEST_F(SysLogTest, EachWriterUsesItsPriorityAndTheTextAsAnArgument) {
  SysLog log(String("zeltest"), true);
  using Writer = void (SysLog::*)(const String &) const;
  const struct {
    Writer write;
    int priority;
  } cases[] = {
      {&SysLog::logError, LOG_ERR},   {&SysLog::logWarning, LOG_WARNING}, {&SysLog::logAlert, LOG_ALERT},
      {&SysLog::logDebug, LOG_DEBUG}, {&SysLog::logInfo, LOG_INFO},       {&SysLog::logNotice, LOG_NOTICE},
  };
  // These percent sequences would be taken as conversions if the text were ever passed as the
  // format.
  for (const auto &k : cases) (log.*k.write)(String("50% done %s%n"));
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].priority, cases[i].priority);
    EXPECT_EQ(entries[i].format, "%s");
    EXPECT_EQ(entries[i].text, "50% done %s%n");
  }
}

TEST_F(SysLogTest, NewlinesBecomeBlanksAndEmptyTextsStayEntries) {
  SysLog log(String("zeltest"), false);
  const struct {
    String in;
    const char *out;
  } cases[] = {
      {String("first\nsecond\n"), "first second "},
      {String("\n"), " "},
      {String(), ""},
      {String(String::HIGH_LENGTH, "x"), "(high value)"},
  };
  for (const auto &k : cases) log.logInfo(k.in);
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].text, cases[i].out);
}

// openlog keeps the name's pointer: the name must stay valid while any
// handle lives, and only the last handle closes the log.
TEST_F(SysLogTest, CopiesShareTheOpenLogAndTheLastOneClosesIt) {
  // Counts are checked relative to this value, so handles held elsewhere in the process do not
  // matter.
  const int before = SysLog::liveHandles();
  {
    auto *first = new SysLog(String("zel-first"), true);
    SysLog copy(*first);
    EXPECT_EQ(SysLog::liveHandles(), before + 2);
    EXPECT_EQ(copy.name(), String("zel-first"));
    SysLog assigned(String("zel-other"), false);
    // Both sides were counted when they were built, so assignment changes the name and leaves the
    // total at before + 3.
    assigned = copy;
    EXPECT_EQ(assigned.name(), String("zel-first"));
    EXPECT_EQ(SysLog::liveHandles(), before + 3);
    // The original goes before its copy, which must then keep the log open.
    delete first;
    EXPECT_EQ(SysLog::liveHandles(), before + 2);
    copy.logNotice(String("still open"));
    ASSERT_EQ(entries.size(), 1u);
  }
  EXPECT_EQ(SysLog::liveHandles(), before);
}

TEST_F(SysLogTest, RestoringTheSinkGivesBackTheRecorder) {
  EXPECT_EQ(setSysLogSink(nullptr), record);
  EXPECT_EQ(setSysLogSink(record), static_cast<SysLogSink>(::syslog));
}

}  // namespace
