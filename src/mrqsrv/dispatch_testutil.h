// The fixture of the dispatch tests: a Server over a Storage in a fresh
// directory and an in-memory reply channel, with clients added by hand and
// requests fed as one buffer each.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mrqsrv/mrqsrv_testutil.h"
#include "mrqsrv/server.h"
#include "testenv/startup.h"

namespace mrqsrv_test {

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the server program: readers name their faults with message texts.
    startTestProcess("mrqsrv_core_test");
    char tmpl[] = "/tmp/mrqsrv-dispatch.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    restart();
  }
  void TearDown() override {
    server.reset();
    storage.close();
    std::filesystem::remove_all(dir);
  }
  // A new server over the storage as it was left (a restart), each
  // environment's map mapBytes large.
  void restart(size_t mapBytes = Storage::kMapSize) {
    server.reset();
    storage.close();
    ASSERT_EQ(storage.open(dir + "/db", mapBytes), 0) << storage.errorText();
    server = std::make_unique<Server>(channel, storage, static_cast<uid_t>(54321));
    configure(*server);
  }
  // Settings of each new server.
  virtual void configure(Server &) {}

  Client &client(int32_t uid) {
    Client *c = server->clients().add(getpid(), uid, uid);
    EXPECT_NE(c, nullptr);
    return *c;
  }
  // A request that gets exactly one reply.
  Reply ask(const Client &c, int32_t object, SvMessage op, const std::vector<int32_t> &data) {
    const size_t before = channel.replies.size();
    std::vector<int32_t> w = message(c.replyType(), object, op, data);
    EXPECT_LE(w.size(), static_cast<size_t>(kIpcBufferWords)) << "one buffer";
    server->onRequestBuffer(bufferOf(w), false);
    EXPECT_EQ(channel.replies.size(), before + 1) << "exactly one reply";
    return channel.replies.size() == before ? Reply{} : channel.replies.back();
  }
  // A request without a reply (void, or waiting).
  void tell(const Client &c, int32_t object, SvMessage op, const std::vector<int32_t> &data) {
    const size_t before = channel.replies.size();
    server->onRequestBuffer(bufferOf(message(c.replyType(), object, op, data)), false);
    EXPECT_EQ(channel.replies.size(), before) << "no reply";
  }

  // Stores the privilege lists of a schema and one of its tables straight
  // into the committed catalog.
  void storePrivileges(const std::string &schema, const PrivList &schemaList, const std::string &table,
                       const PrivList &tableList) {
    Catalog &cat = storage.catalog();
    SchemaDef s = *cat.schemaByName(nullptr, schema);
    s.privileges = schemaList;
    TableDef t = *cat.tableByName(nullptr, s.id, table, 0);
    t.privileges = tableList;
    PendingDefinitions p;
    p.schemas[s.id] = s;
    p.tables[t.classId] = t;
    std::string why;
    bool changed = false;
    ASSERT_EQ(storage.commitDefinitions(p, why, changed), 0) << why;
  }

  std::string dir;
  Storage storage;
  MemoryChannel channel;
  std::unique_ptr<Server> server;
};

}  // namespace mrqsrv_test
