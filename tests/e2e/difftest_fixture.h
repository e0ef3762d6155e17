// The fixtures of the differential tester's tests: `ZelsrvDiff` is the ZEL
// side of the tester (difftest.h) over a real zelsrv and mrqsrv, one
// session and command, a new zelsrv when one stopped; `ZelsrvDiffFaults`
// adds the canonical rows of one query, for the named tests of the faults
// that the tester found.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "e2e/difftest.h"
#include "e2e/zelclient.h"
#include "e2e/zelrows.h"
#include "e2e/zelsession.h"
#include "itypes/num.h"
#include "itypes/string.h"

// A value of a column in the tester's canonical text: numbers at the
// column's decimals, a date as yyyy-mm-dd, the empty text and every null
// "null".
inline std::string canonical(Reply &r, const std::vector<int32_t> &column) {
  const int32_t type = column[0], decimals = column[3];
  switch (type) {
    case 0:
    case 1: {
      Num n;
      if (!readWireNum(r, &n)) return "(bad num)";
      if (n.exp == -100) return "null";
      return canonicalNumber(std::stold(toCharPtr(toString(n, 60, decimals))), decimals);
    }
    case 2: {
      if (r.next < r.body.size() && r.body[r.next] == 0) {
        ++r.next;
        return "null";
      }
      const std::string t = r.text();
      return t.empty() ? "null" : t;
    }
    case 4: {
      const int32_t d = r.word();
      return d == -32768 || d == INT32_MIN ? "null" : dayText(d);
    }
    case 6: {
      (void)decimals;
      const int32_t v = r.word();
      return v == INT32_MIN ? "null" : canonicalNumber(v, 0);
    }
    default: return std::to_string(r.word());
  }
}

inline int envInt(const char *name, int otherwise) {
  const char *v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::atoi(v) : otherwise;
}

class ZelsrvDiff : public ZelsrvFixture, public ZelSide {
 protected:
  void SetUp() override {
    ZelsrvFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    connect();
  }
  void TearDown() override {
    user.reset();
    ZelsrvFixture::TearDown();
  }
  bool connect() {
    user = std::make_unique<User>();
    return open(*user);
  }

  std::string exec(const std::string &text) override {
    std::string r = user->run(text);
    if (r.rfind("set ", 0) == 0 && r != "set -2147483648") {
      user->zel.value(user->command, kCmdAbortCmd);
      r = user->run(text);
    }
    if (r == "ok") return "";
    const std::string e = user->error();
    // zelsrv went away: a new one for what follows (its session has no
    // current schema: the tester opens the case's one again).
    if (e == "(no reply)") connect();
    return r + " " + e;
  }

  DiffResult run(const std::string &text, bool query) override {
    DiffResult d;
    decimals_.clear();
    User &u = *user;
    int32_t set = u.zel.value(u.command, kCmdSet, texts({text}));
    if (set != 0 && set != INT32_MIN) {
      // A statement left open (its rows not all read, a refusal): ended first.
      u.zel.value(u.command, kCmdAbortCmd);
      set = u.zel.value(u.command, kCmdSet, texts({text}));
    }
    const int32_t parse = set == 0 ? u.zel.value(u.command, kCmdParse) : set;
    const int32_t start = parse == 0 ? u.zel.value(u.command, kCmdStartRun) : parse;
    const int32_t run = start == 0 ? u.zel.value(u.command, kCmdRun) : start;
    if (run == INT32_MIN) return gone(d);
    if (run != 0 && run != 9) {
      d.error = u.error();
      if (d.error == "(no reply)") return gone(d);
      return d;
    }
    if (!query) {
      d.changes = u.zel.value(u.command, kCmdRowCount);
      d.ok = d.changes != INT32_MIN;
      return d.ok ? d : gone(d);
    }
    ZelClient::Listing l = u.zel.fetch(u.command, canonical);
    if (!l.failure.empty()) {
      d.error = l.failure + " " + u.error();
      if (d.error.find("no reply") != std::string::npos) return gone(d);
      return d;
    }
    lastColumns = l.columns;
    for (const std::string &c : l.columns) {
      int type = 0, sql = 0, width = 0, dec = 0;
      std::sscanf(c.c_str(), "%d %d %d %d", &type, &sql, &width, &dec);
      decimals_.push_back(type == 0 || type == 1 ? dec : 0);
    }
    d.rows = l.rows;
    d.ok = true;
    return d;
  }

  std::vector<int> decimals() override { return decimals_; }

  // zelsrv went away: a new one for what follows.
  DiffResult &gone(DiffResult &d) {
    d.stopped = true;
    d.error = "zelsrv stopped";
    connect();
    return d;
  }

  // Runs `seeds` seeds from `first`, `count` statements each; the figures
  // and every reduced difference printed.
  void runSeeds(uint64_t first, int seeds, int count, int *differences) {
    int statements = 0;
    std::map<std::string, int> classes, rules;
    *differences = 0;
    for (uint64_t seed = first; seed < first + static_cast<uint64_t>(seeds); ++seed) {
      DiffTester t(*this, seed);
      t.reduceCases = envInt("ZEL_DIFF_REDUCE", 1) != 0;
      if (!t.setUp() && !(connect() && t.setUp())) {
        ADD_FAILURE() << "seed " << seed << ": " << t.failure;
        continue;
      }
      t.run(count);
      statements += t.statements;
      // Differences of a named class (a fault mended elsewhere, an open
      // fault) are counted and printed; any other fails the run.
      for (const auto &c : t.differences) {
        classes[c.first] += c.second;
        if (c.first.rfind("known:", 0) != 0 && c.first.rfind("open:", 0) != 0) *differences += c.second;
      }
      for (const auto &c : t.explained) rules[c.first] += c.second;
      for (const std::string &r : t.reports) std::printf("difftest difference: %s\n", r.c_str());
      // The figures so far, after every seed: a long run stopped early
      // still tells them.
      std::string c, r;
      for (const auto &e : classes) c += " " + e.first + "=" + std::to_string(e.second);
      for (const auto &e : rules) r += " " + e.first + "=" + std::to_string(e.second);
      std::printf("difftest: seeds %llu..%llu statements %d differences %d:%s explained:%s\n",
                  static_cast<unsigned long long>(first), static_cast<unsigned long long>(seed), statements,
                  *differences, c.c_str(), r.c_str());
      std::fflush(stdout);
    }
  }

  std::unique_ptr<User> user;
  std::vector<int> decimals_;
  std::vector<std::string> lastColumns;
};

// The faults the differential run found, each shown on the smallest case.
class ZelsrvDiffFaults : public ZelsrvDiff {
 protected:
  // The canonical rows of a query, or its error.
  std::string rows(const std::string &text) {
    DiffResult r = run(text, true);
    if (!r.ok) return "error " + r.error;
    std::sort(r.rows.begin(), r.rows.end());
    std::string s;
    for (const std::string &row : r.rows) s += (s.empty() ? "" : " / ") + row;
    return s;
  }
};
