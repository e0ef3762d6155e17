// Fixture of the configuration-file tests: a private database root given as
// MARQUENA (with its "servers" directory), SERVERS unset, and the process
// started once so that messages, warnings and fatal errors take their real
// paths.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testenv/startup.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "msgtable/msgtable_testutil.h"
#include "oparser/oparser_testutil.h"

namespace cfgtest {

// File contents and the warning recorder and exit check of the neighbouring
// test helpers.
using msgtest::readFile;
using msgtest::writeFile;
using oparser_test::abnormalExit;
using oparser_test::WarningRecorder;

class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startTestProcess("dbconn_test");
    char tmpl[] = "/tmp/cfgtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    servers = dir + "/servers";
    std::filesystem::create_directory(servers);
    for (const char *var : {"MARQUENA", "SERVERS"}) {
      const char *v = std::getenv(var);
      saved.emplace_back(var, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("MARQUENA", dir.c_str(), 1);
    unsetenv("SERVERS");
  }

  void TearDown() override {
    for (auto &[var, value] : saved) {
      if (value) {
        setenv(var.c_str(), value->c_str(), 1);
      } else {
        unsetenv(var.c_str());
      }
    }
    std::filesystem::remove_all(dir);
  }

  void writeServer(const std::string &file, const std::string &body) { writeFile(servers + "/" + file, body); }

  // The names in the servers directory (temporary files would show here).
  std::vector<std::string> serverFiles() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(servers)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir;
  std::string servers;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace cfgtest
