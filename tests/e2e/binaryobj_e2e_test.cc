// End-to-end: the binary-object store in a process that opened a schema
// through the library against the real mrqsrv, serving a BinaryObjServer
// over a socket pair. The client side writes raw request pieces and reads
// the replies, so the wire form is checked as it travels.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conn/socketconn.h"
#include "dbm/dbm.h"
#include "e2e/mrqsrv_env.h"
#include "e2e/zelsrv_env.h"
#include "lib/binaryobj.h"
#include "lib/shadowconn.h"
#include "misc/processconfig.h"
#include "testenv/startup.h"

namespace {

constexpr const char *kName = "binsv";

#define CHECK(c)                                                        \
  do {                                                                  \
    if (!(c)) {                                                         \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #c);      \
      failed = true;                                                    \
      return;                                                           \
    }                                                                   \
  } while (0)

TEST(BinaryObjId, TextAndStoredForms) {
  EXPECT_EQ(BinaryObjId(1, 2, 3).toString(), String("00000001000000020003"));
  EXPECT_EQ(BinaryObjId(-1, 0x7fffffff, 0xffff).toString(), String("FFFFFFFF7FFFFFFFFFFF"));
  const BinaryObjId back(String("0000000A0000000B000C"));
  EXPECT_TRUE(back == BinaryObjId(10, 11, 12));
  EXPECT_EQ(back.d(), -1);
  BinaryObjId id(1, 2, 3);
  id.setE(0x010100);
  char form[20];
  char *p = form;
  id.store(p);
  const unsigned char want[20] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 1, 1, 0, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(std::memcmp(form, want, 20), 0);
  // A c outside 0..65535 names no file.
  EXPECT_TRUE(BinaryObjId(1, 2, 70000).path(String(kName)).isNull());
}

// One reply as the client reads it: the value and the body words.
struct Reply {
  int32_t value = 0;
  std::vector<int32_t> body;
};

class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}
  // Method n on an id (a, b, c, e) with further body words.
  Reply call(int32_t method, int32_t a, int32_t b, int32_t c, int32_t e, const std::vector<int32_t> &args) {
    std::vector<int32_t> body{method, a, b, c, e, -1};
    body.insert(body.end(), args.begin(), args.end());
    std::vector<int32_t> piece{static_cast<int32_t>(12 + body.size() * 4), static_cast<int32_t>(0x80000001), 0};
    const int16_t op = 44;
    const uint16_t len = static_cast<uint16_t>(body.size());
    std::memcpy(reinterpret_cast<char *>(&piece[2]), &op, 2);
    std::memcpy(reinterpret_cast<char *>(&piece[2]) + 2, &len, 2);
    piece.insert(piece.end(), body.begin(), body.end());
    (void)!write(fd_, piece.data(), piece.size() * 4);
    Reply r;
    int32_t head[3] = {};
    if (!readAll(head, 12)) return Reply{-99, {}};
    r.value = head[1];
    r.body.resize(static_cast<size_t>((head[0] - 12) / 4));
    if (!r.body.empty() && !readAll(r.body.data(), static_cast<int32_t>(r.body.size() * 4))) return Reply{-99, {}};
    return r;
  }

 private:
  bool readAll(void *to, int32_t n) {
    char *p = static_cast<char *>(to);
    while (n > 0) {
      const ssize_t r = read(fd_, p, static_cast<size_t>(n));
      if (r <= 0) return false;
      p += r;
      n -= static_cast<int32_t>(r);
    }
    return true;
  }
  int fd_;
};

// The words of a String: its length, the bytes padded to words.
std::vector<int32_t> text(const std::string &s) {
  std::vector<int32_t> w{static_cast<int32_t>(s.size())};
  w.resize(1 + (s.size() + 3) / 4);
  if (!s.empty()) std::memcpy(&w[1], s.data(), s.size());
  return w;
}
std::string textOf(const std::vector<int32_t> &body) {
  if (body.empty()) return "<none>";
  return std::string(reinterpret_cast<const char *>(body.data() + 1), static_cast<size_t>(body[0]));
}

// Serves a BinaryObjServer in this process over a socket pair whose other
// end `script` drives from a thread; the server's loop ends when that end
// closes, whatever happened. True when the script failed a check.
bool serve(const std::function<void(Client &, bool &)> &script) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return true;
  bool failed = false;
  std::thread client([&] {
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } closer{fds[1]};
    int32_t size = 0;
    (void)!read(fds[1], &size, 4);
    Client cl(fds[1]);
    script(cl, failed);
  });
  ShadowObject::scon = new ShadowConnection(new SocketConnection(fds[0], SAME_ORDER));
  {
    BinaryObjServer objects;
    while (ShadowObject::scon->readHdr() == 0) objects.objMethodExec(nullptr);
  }
  client.join();
  return failed;
}

class BinaryObjE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
    startTestProcess("binaryobj_e2e");
    env = std::make_unique<TestEnv>();
    ASSERT_TRUE(env->ok());
    repo = env->marquena() + "/objects";
    std::filesystem::create_directories(repo);
    ASSERT_EQ(chmod(repo.c_str(), 01777), 0);
    setenv("SERVERS", kName, 1);
    server = std::make_unique<MrqsrvProcess>(*env, kName, env->ipcBase() + 1, "objectrepository\t" + repo + "\n");
    ASSERT_TRUE(server->start()) << "mrqsrv did not come up";
  }
  void TearDown() override {
    server.reset();
    env.reset();
    unsetenv("SERVERS");
  }
  std::unique_ptr<TestEnv> env;
  std::unique_ptr<MrqsrvProcess> server;
  std::string repo;
};

TEST_F(BinaryObjE2E, ObjectsAreStoredReadReplacedAndDiscardedWithTheFileRules) {
  const std::string dir = repo;
  const int rc = runClient(TestEnv::kUid, TestEnv::kGid, [dir] {
    // As in the query server: the server of the repository is reached
    // directly.
    setUserServer(true);
    const int32_t s = CreateSchema("bin", "Objects");
    if (s <= 0) return 2;
    const int32_t t = CreateTable(s, "docs", nullptr, 0, 0, 1);
    if (AddTabField(t, "doc", nullptr, 0, 9, 7, 0, 0, 0, nullptr, nullptr) != (t | 1)) return 3;
    const bool scriptFailed = serve([&](Client &cl, bool &failed) {
      const int32_t e = t & 0xffff00;
      // Chunks of 10 and 20 bytes, then the empty one: 30 bytes.
      CHECK(cl.call(1, 1, 2, 3, e, text(std::string(10, 'a'))).value == 0);
      CHECK(!std::filesystem::exists(dir + "/00000001000000020003"));  // not before it is complete
      CHECK(cl.call(1, 1, 2, 3, e, text(std::string(20, 'b'))).value == 0);
      CHECK(cl.call(1, 1, 2, 3, e, {0}).value == 0);
      Reply info = cl.call(3, 1, 2, 3, e, {});
      CHECK(info.value == 0 && info.body.size() == 2 && info.body[1] == 30);
      struct stat st {};
      CHECK(stat((dir + "/00000001000000020003").c_str(), &st) == 0 && (st.st_mode & 07777) == 0640);
      // 2500 bytes read 1000 at a time, then -1 without a body.
      std::string big(2500, 'x');
      for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
      for (size_t at = 0; at < big.size(); at += 1000) CHECK(cl.call(1, 5, 0, 0, e, text(big.substr(at, 1000))).value == 0);
      CHECK(cl.call(1, 5, 0, 0, e, {0}).value == 0);
      std::string back;
      for (int32_t want : {1000, 1000, 500}) {
        Reply r = cl.call(0, 5, 0, 0, e, {1000});
        CHECK(r.value == 0 && static_cast<int32_t>(textOf(r.body).size()) == want);
        back += textOf(r.body);
      }
      Reply end = cl.call(0, 5, 0, 0, e, {1000});
      CHECK(end.value == -1 && end.body.empty());
      CHECK(back == big);
      Reply most = cl.call(0, 5, 0, 0, e, {5000});
      CHECK(most.value == 0 && textOf(most.body).size() == 1000);
      // Replaced whole: the new contents, and a high-value chunk is ignored.
      CHECK(cl.call(1, 5, 0, 0, e, text("new")).value == 0);
      CHECK(cl.call(1, 5, 0, 0, e, {0x7fffffff}).value == 0);
      CHECK(cl.call(1, 5, 0, 0, e, {0}).value == 0);
      Reply fresh = cl.call(0, 5, 0, 0, e, {100});
      CHECK(fresh.value == 0 && textOf(fresh.body) == "new");
      // Discard, then the object is missing.
      CHECK(cl.call(2, 1, 2, 3, e, {}).value == 0);
      CHECK(cl.call(3, 1, 2, 3, e, {}).value == -3);
      CHECK(cl.call(0, 1, 2, 3, e, {10}).value == -3);
      CHECK(cl.call(2, 1, 2, 3, e, {}).value == -3);
      // No open schema in word e, a c out of range.
      CHECK(cl.call(3, 5, 0, 0, -1, {}).value == -3);
      CHECK(cl.call(3, 5, 0, 0, 3 << 16 | 1 << 8, {}).value == -3);
      CHECK(cl.call(3, 5, 0, 0, e | 0x4000, {}).value == -3);  // no table in that slot
      CHECK(cl.call(1, 5, 0, 70000, e, text("x")).value == -3);
      // A planted symbolic link is never followed.
      CHECK(symlink("/etc/passwd", (dir + "/00000009000000000000").c_str()) == 0);
      CHECK(cl.call(0, 9, 0, 0, e, {100}).value == -3);
      CHECK(cl.call(3, 9, 0, 0, e, {}).value == -3);
      CHECK(cl.call(1, 9, 0, 0, e, text("x")).value == -3);
      CHECK(cl.call(2, 9, 0, 0, e, {}).value == -3);
      // A store that the connection's end cuts off: the old contents stay.
      CHECK(cl.call(1, 5, 0, 0, e, text("half")).value == 0);
    });
    std::ifstream kept(dir + "/00000005000000000000");
    std::string contents((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    if (contents != "new") return 5;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().string().find(".tmp") != std::string::npos) return 6;
    }
    CloseSchema(s);
    return scriptFailed ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(BinaryObjE2E, TheCallersRightsOnTheTableOfWordEDecide) {
  const int rc = runClient(TestEnv::kUid, TestEnv::kGid, [] {
    setUserServer(true);
    const int32_t s = CreateSchema("rights", "Rights");
    if (s <= 0) return 2;
    int32_t tables[3] = {};
    int32_t n = 0;
    for (const char *name : {"open", "docs", "readonly"}) {
      const int32_t t = CreateTable(s, name, nullptr, 0, 0, 1);
      if (AddTabField(t, "doc", nullptr, 0, 9, 7, 0, 0, 0, nullptr, nullptr) != (t | 1)) return 3;
      tables[n++] = t & 0xffff00;
    }
    // The caller's rights as the library keeps them after an attach:
    // none on docs, SELECT alone on readonly.
    _GetTabPtr(tables[1])->user_privg = 0;
    _GetTabPtr(tables[2])->user_privg = 8;
    const int32_t open = tables[0], docs = tables[1], readonly = tables[2];
    const bool scriptFailed = serve([&](Client &cl, bool &failed) {
      CHECK(cl.call(1, 7, 0, 0, open, text("mine")).value == 0);
      CHECK(cl.call(1, 7, 0, 0, open, {0}).value == 0);
      CHECK(cl.call(3, 7, 0, 0, open, {}).value == 0);
      // The same object named through a table without rights.
      CHECK(cl.call(0, 7, 0, 0, docs, {10}).value == -3);
      CHECK(cl.call(3, 7, 0, 0, docs, {}).value == -3);
      CHECK(cl.call(1, 7, 0, 0, docs, text("theirs")).value == -3);
      CHECK(cl.call(2, 7, 0, 0, docs, {}).value == -3);
      Reply still = cl.call(0, 7, 0, 0, open, {10});
      CHECK(still.value == 0 && textOf(still.body) == "mine");
      // SELECT reads and informs, but neither stores nor discards.
      Reply read = cl.call(0, 7, 0, 0, readonly, {10});
      CHECK(read.value == 0 && textOf(read.body) == "mine");
      CHECK(cl.call(0, 7, 0, 0, readonly, {10}).value == -1);
      CHECK(cl.call(3, 7, 0, 0, readonly, {}).value == 0);
      CHECK(cl.call(1, 7, 0, 0, readonly, text("theirs")).value == -3);
      CHECK(cl.call(2, 7, 0, 0, readonly, {}).value == -3);
    });
    CloseSchema(s);
    return scriptFailed ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace

namespace {

// Through the real zelsrv: the name space is attached like a schema, and a
// request whose id names no open schema is answered -3 while the process
// goes on serving.
TEST(ZelsrvBinaryObj, AttachedByNameAndARequestWithoutASchemaIsRefused) {
  if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
  TestEnv env;
  ASSERT_TRUE(env.ok());
  ZelsrvEnv zel(env);
  RawClient client;
  const pid_t pid = zel.startInetd(client);
  ASSERT_GT(pid, 0);
  LoginRequest login;
  login.password = TestEnv::kPassword;
  ASSERT_TRUE(client.send(kServerObject, kConnectOp, connectBody(login)));
  std::optional<::Reply> accepted = client.receive();
  ASSERT_TRUE(accepted.has_value());
  ASSERT_EQ(accepted->value, kServerObject);
  ASSERT_TRUE(client.send(kServerObject, 0, RequestBody().word(16).word(1).word(0).text("BinaryObjServer")));
  std::optional<::Reply> attached = client.receive();
  ASSERT_TRUE(attached.has_value());
  ASSERT_EQ(attached->code, 0);
  const int32_t object = attached->value;
  EXPECT_NE(object & static_cast<int32_t>(0x80000000), 0) << "an object of this process";
  for (int32_t method : {0, 1, 2, 3}) {
    RequestBody body;
    body.word(method).word(1).word(2).word(3).word(-1).word(-1);
    if (method == 0) body.word(100);
    if (method == 1) body.text("x");
    ASSERT_TRUE(client.send(object, 44, body));
    std::optional<::Reply> r = client.receive();
    ASSERT_TRUE(r.has_value()) << method;
    EXPECT_EQ(r->value, -3) << method;
  }
  ASSERT_TRUE(client.send(kServerObject, kShadowDbgOp, echoBody("still here")));
  std::optional<::Reply> echo = client.receive();
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->text(), "still here");
  ASSERT_TRUE(client.send(kServerObject, kDisconnectOp));
  EXPECT_TRUE(client.closesWithoutReply());
  EXPECT_TRUE(exitedWith(env.waitChild(pid, 20), 0));
}

}  // namespace
