// The scripted database server of the library's tests: a TestEnv with a
// server file "alpha" (schemas sales, stock, other) and an IpcPeer on its
// server id. Replies are queued before the call that reads them (the
// library takes them in order); the requests the call sent are then taken
// off the request queue and compared word for word. Builders give the word
// forms of the reply bodies the library reads.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dbconn/dbconnection.h"
#include "dbconn/dbconnection_testutil.h"
#include "dbconn/ipcconnection.h"
#include "dbconn/ipcpeer_testutil.h"
#include "dbm/dbm.h"
#include "except/exception.h"
#include "expr/expr.h"
#include "itypes/test_connection.h"
#include "testenv/startup.h"
#include "testenv/testenv.h"

namespace dbm_test {

constexpr int32_t kClientId = 0x2345;
constexpr long kType = kClientId + 1;
constexpr int32_t kConn = SV_SERVER_OBJECT;  // the connection object
constexpr int32_t kSchemaObj = 0x101;        // the schema's object id in the scripts

inline long connectType() { return (getpid() | 0x40000000) + 1; }

// One request as the server received it.
struct Req {
  int32_t obj;
  SvMessage op;
  FakeWords data;
  bool operator==(const Req &o) const { return obj == o.obj && op == o.op && data == o.data; }
};
inline void PrintTo(const Req &r, std::ostream *os) {
  *os << "{obj " << std::hex << r.obj << std::dec << ", op " << static_cast<int>(r.op) << ", [";
  for (size_t i = 0; i < r.data.size(); ++i) *os << (i ? " " : "") << r.data[i];
  *os << "]}";
}

inline FakeWords txt(const char *s) { return fakeText(s); }
// The word-stream form of anything a connection sends.
template <class T>
FakeWords formWords(const T &v) {
  TestConnection c(64);
  c << v;
  c.flushBuff();
  return FakeWords(c.words().begin(), c.words().end());
}
// The connection form of an expression compiled from source.
inline FakeWords exprWords(const char *source) { return formWords(Expr(String(source), nullptr, nullptr)); }

// What the database handler was called with ("key|text"), for tests that
// install recordHandler.
inline std::vector<std::string> handled;
inline int32_t recordHandler(int32_t, const char *key, const char *text) {
  handled.push_back(std::string(key) + "|" + (text == nullptr ? "" : text));
  return -1;
}
// The empty expression: null source, no flags, the null instruction.
inline FakeWords emptyExpr() { return {0, 0, 1}; }
// A privilege set: count, then id, idtype, rights of each entry.
inline FakeWords privWords(const std::vector<std::array<int32_t, 3>> &entries) {
  FakeWords w{static_cast<int32_t>(entries.size())};
  for (const auto &e : entries) w.insert(w.end(), e.begin(), e.end());
  return w;
}
// The body of a schema open: protocol, owner, description, privileges, no
// enumerations.
inline FakeWords openBody(int32_t owner = 4242, const char *descr = "Sales", int32_t protocol = 1101,
                          const FakeWords &privg = {0}) {
  return FakeWords{protocol, owner} + txt(descr) + privg + FakeWords{0};
}
// A field of an attach reply (no default, check, in-check or collating set).
inline FakeWords fieldWords(const char *name, int32_t type, int32_t length, int32_t dim = 0,
                            int32_t ndec = 0, int32_t f = 0, int32_t e = 0, int32_t attrib = 3,
                            const char *mask = nullptr, const char *descr = nullptr) {
  return txt(name) + FakeWords{type, attrib} + emptyExpr() + txt(mask) + FakeWords{dim, length, ndec, e, 2} +
         emptyExpr() + txt(nullptr) + FakeWords{0, 0} + txt(descr) + FakeWords{f};
}
struct Part {
  int32_t n, flags, start, length;
};
inline FakeWords indexWords(int32_t number, const char *name, int32_t w, const std::vector<Part> &parts) {
  FakeWords r = FakeWords{number} + txt(name) + FakeWords{w, static_cast<int32_t>(parts.size())};
  for (const Part &p : parts) r = r + FakeWords{p.n, p.flags, p.start, p.length};
  return r;
}
// An attach reply body: description, flags, param, no check, class id, the
// fields, the indexes, the privileges.
inline FakeWords attachBody(int32_t classId, const std::vector<FakeWords> &fields,
                            const std::vector<FakeWords> &indexes, int32_t flags = 0,
                            const FakeWords &privg = {0}, const char *descr = "Items") {
  FakeWords r = txt(descr) + FakeWords{flags, 1024} + emptyExpr() +
                FakeWords{classId, static_cast<int32_t>(fields.size())};
  for (const FakeWords &f : fields) r = r + f;
  r = r + FakeWords{static_cast<int32_t>(indexes.size())};
  for (const FakeWords &i : indexes) r = r + i;
  return r + privg;
}

class DbmPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startTestProcess("dbm_test");
    if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
    env_ = std::make_unique<TestEnv>();
    ASSERT_TRUE(env_->ok());
    IpcConnection::setAlarmPeriodForTest(1);
    std::filesystem::create_directories(env_->marquena() + "/servers");
    std::ofstream(env_->marquena() + "/servers/alpha.sv")
        << "serverid\t" << serverId() << "\nschemas\tsales,stock,other\n";
    setenv("SERVERS", "alpha", 1);
    peer_ = std::make_unique<IpcPeer>(serverId());
    ASSERT_TRUE(peer_->ok());
    peer_->guard(40);
    ASSERT_TRUE(peer_->reply(connectType(), kClientId, 0, {}));
  }
  void TearDown() override {
    if (peer_ != nullptr) {
      // Whatever the test left open goes, answered by plain zeros.
      for (int i = 0; i < 16; ++i) reply(0);
      CloseAllSchemas();
      DbConnection::userBegTrans(false);
      EndTrans(false, false);
      takeRequests();
    }
    IpcConnection::setAlarmPeriodForTest(IpcConnection::kAlarmPeriod);
    unsetenv("SERVERS");
    unsetenv("SCHEMA_SUFFIX");
    peer_.reset();
    env_.reset();
  }

  int32_t serverId() const { return env_->ipcBase() + 1; }

  // A reply longer than a buffer goes in buffers of 253 data words, all but
  // the last flagged MSG_CONT.
  void reply(int32_t value, const FakeWords &body = {}, int16_t code = 0) {
    constexpr size_t kWords = 253;
    size_t at = 0;
    do {
      const size_t n = std::min(kWords, body.size() - at);
      const FakeWords piece(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + n));
      at += n;
      ASSERT_TRUE(peer_->reply(kType, value, code, piece, at < body.size() ? MSG_CONT : 0));
    } while (at < body.size());
  }

  // Every request received since the last call, the connect left out.
  std::vector<Req> takeRequests() {
    std::vector<Req> out;
    IpcPeerMessage m;
    while (peer_->receive(IpcPeer::Requests, m, 0, 100)) {
      const size_t words = 1 + m.text.size() / 4;
      for (size_t at = 0; at + MSG_HEADER_WORDS <= words;) {
        const s_MsgBuff h = m.header(at);
        const size_t count = h.len & MSG_LEN_MASK;
        Req r{h.objectId, static_cast<SvMessage>(h.serverOp), {}};
        for (size_t k = 0; k < count; ++k) r.data.push_back(m.word(at + MSG_HEADER_WORDS + k));
        if (r.op != SvMessage::Connect) out.push_back(r);
        at += MSG_HEADER_WORDS + count;
      }
    }
    return out;
  }

  // Opens "sales" with the given table list (count tables) and the schema
  // object kSchemaObj; the requests are taken.
  int32_t openSales(const char *list, int32_t count, const FakeWords &body = openBody(),
                    int16_t mode = 0) {
    reply(kSchemaObj, body);
    reply(count, txt(list));
    const int32_t h = OpenSchema("sales", mode);
    takeRequests();
    return h;
  }

  std::unique_ptr<TestEnv> env_;
  std::unique_ptr<IpcPeer> peer_;
};

}  // namespace dbm_test
