#include "mrqsrv/clients.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A scripted sequence of draws (then repeats its last value).
std::function<uint32_t()> script(std::vector<uint32_t> draws) {
  auto pos = std::make_shared<size_t>(0);
  return [draws, pos] {
    uint32_t v = draws[std::min(*pos, draws.size() - 1)];
    ++*pos;
    return v;
  };
}

}  // namespace

TEST(ClientTable, IdsAreRandomWithinTheRangeAndDistinct) {
  ClientTable t;
  std::set<int32_t> ids;
  for (int i = 0; i < 200; ++i) {
    Client *c = t.add(getpid(), 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_GE(c->id, 1);
    EXPECT_LE(c->id, ClientTable::kMaxClientId);
    ids.insert(c->id);
  }
  EXPECT_EQ(ids.size(), 200u);
  // Counted-up ids would be close together; random ones spread over 2^30.
  EXPECT_GT(*ids.rbegin() - *ids.begin(), 1 << 20);
}

TEST(ClientTable, NeverDrawsZeroAnIdInUseOrOneJustReleased) {
  // Draws: 0 (no id), 7, 7 again (in use), 9; after releasing 7: 7 (still
  // quarantined), then 11.
  ClientTable t(script({0, 7, 7, 9, 7, 11}));
  Client *a = t.add(1, 0, 0);
  Client *b = t.add(1, 0, 0);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_EQ(a->id, 7);
  EXPECT_EQ(b->id, 9);
  t.remove(7);
  EXPECT_EQ(t.find(7), nullptr);
  Client *c = t.add(1, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id, 11);
  // The top bits of a draw are cut off: the id stays below 0x40000000.
  ClientTable high(script({0xFFFFFFFFu}));
  EXPECT_EQ(high.add(1, 0, 0)->id, ClientTable::kMaxClientId);
}

TEST(ClientTable, RefusesClientsBeyondItsSize) {
  ClientTable t;
  for (int i = 0; i < ClientTable::kMaxClients; ++i) ASSERT_NE(t.add(1, 0, 0), nullptr);
  EXPECT_EQ(t.add(1, 0, 0), nullptr);
}

TEST(ClientTable, FindsTheClientsWhoseProcessIsGone) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  ClientTable t;
  Client *alive = t.add(getpid(), 0, 0);
  Client *gone = t.add(child, 0, 0);
  ASSERT_TRUE(alive != nullptr && gone != nullptr);
  EXPECT_EQ(t.vanished(), std::vector<int32_t>{gone->id});
}

TEST(ClientTable, KeepsDeclaredTextsShort) {
  EXPECT_EQ(ClientTable::keep(String("abc")), String("abc"));
  EXPECT_EQ(ClientTable::keep(String(1000, 'x')).length(), ClientTable::kMaxDeclaredText);
  EXPECT_TRUE(ClientTable::keep(String()).isNull());
}
