/*
 * Tests the login check from its parts up to ruok, with scratch trust files, prepared test
 * accounts and real sockets. The trust-file tables vary either the text or the ownership and mode
 * and hold the other fixed. Refusals run in the test process, because they leave its ids alone;
 * acceptance gives up root for good, so it runs in a forked child that reports by exit status.
 * Connect requests are built as raw words and read through a ShadowConnection. Trust files are
 * handed to other owners with chown, so the process needs the right to do that, in practice root.
 */
#include "lib/login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "except/exception.h"
#include "lib/password.h"
#include "lib/shadowconn_testutil.h"
#include "misc/processconfig.h"
#include "testenv/startup.h"
#include "lib/shadow_testutil.h"
#include "testenv/testenv.h"

namespace {


// The value a request without a password carries; ruok then looks at the peer instead of the hash.
const String NO_PASSWORD(reinterpret_cast<const char *>(1));

bool isHigh(const String &s) { return s.length() == String::HIGH_LENGTH; }

std::string localHost() {
  char name[256] = {};
  EXPECT_EQ(gethostname(name, sizeof name - 1), 0);
  return name;
}

// A scratch directory of trust files.
class TrustFiles : public shadowtest::ScratchDir {
 protected:
  std::string write(const std::string &name, const std::string &content, mode_t mode = 0600, uid_t owner = 0) {
    const std::string path = root + "/" + name;
    {
      // The inner block closes the stream, so the content has reached the file before searchHost
      // opens it. An existing file is truncated, which lets a loop reuse one name.
      std::ofstream out(path);
      out << content;
    }
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
    return path;
  }
};

using SearchHostTest = TrustFiles;

TEST_F(SearchHostTest, LinesMatchTheWholeHostNameWithoutRegardToCase) {
  struct Case {
    const char *content;
    const char *host;
    bool found;
  };
  const Case cases[] = {
      {"host.example.com\n", "host.example.com", true},
      {"HOST.Example.COM\n", "host.example.com", true},
      {"host.example.com\n", "HOST.EXAMPLE.COM", true},
      {"host\n", "host", true},
      {"host\n", "host.example.com", false},
      {"host.example.com\n", "host", false},
      // A first label alone never matches another domain.
      {"HOST.other\n", "host.example.com", false},
      {"host.example.com.evil.org\n", "host.example.com", false},
      {"#host.example.com\n", "host.example.com", false},
      {"# host.example.com\n", "host.example.com", false},
      {"\n\nother\nhost.example.com\n", "host.example.com", true},
      {"host.example.com \tuser\n", "host.example.com", true},
      {"host.example.com user\n", "host.example.com", true},
      {"host.example.com\tuser\n", "host.example.com", true},
      {" host.example.com\n", "host.example.com", false},
      {"host.example.com", "host.example.com", true},
      {"", "host.example.com", false},
      {"host.example.com\n", "", false},
  };
  for (const Case &c : cases) {
    // Files written here belong to root with mode 0600 and so pass the ownership checks; the
    // outcome rests on the text alone. The queried user, 4242, need not exist.
    const std::string file = write("rhosts", c.content);
    EXPECT_EQ(searchHost(String(c.host), String(file.c_str()), 4242), c.found)
        << "\"" << c.content << "\" for \"" << c.host << "\"";
  }
}

TEST_F(SearchHostTest, OnlyAPrivateRegularFileOfTheUserOrRootIsTrusted) {
  struct Case {
    const char *label;
    mode_t mode;
    uid_t owner;
    bool trusted;
  };
  // The line matches in every case, so ownership and mode alone decide: 0644 lets others read and
  // passes, while 0620 and 0602 each carry one write bit that refuses the file.
  const Case cases[] = {
      {"the user's own", 0600, 4242, true},
      {"root's", 0644, 0, true},
      {"readable by all", 0644, 4242, true},
      {"another user's", 0600, 4243, false},
      {"group-writable", 0620, 4242, false},
      {"world-writable", 0602, 4242, false},
  };
  for (const Case &c : cases) {
    const std::string file = write("rhosts", "trusted.host\n", c.mode, c.owner);
    EXPECT_EQ(searchHost(String("trusted.host"), String(file.c_str()), 4242), c.trusted) << c.label;
  }
}

TEST_F(SearchHostTest, AMissingDirectoryOrLinkedFileCountsAsEmpty) {
  EXPECT_FALSE(searchHost(String("trusted.host"), String((root + "/none").c_str()), 4242));
  // A directory can be opened for reading, so the regular-file test is what turns this one away;
  // the missing path above already fails at open.
  EXPECT_FALSE(searchHost(String("trusted.host"), String(root.c_str()), 4242));
  // A link to a file that would itself be trusted: the link is not followed.
  const std::string target = write("target", "trusted.host\n", 0600, 4242);
  const std::string link = root + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // Shows that the target passes on its own, so the refusal below can come from the link alone.
  ASSERT_TRUE(searchHost(String("trusted.host"), String(target.c_str()), 4242));
  EXPECT_FALSE(searchHost(String("trusted.host"), String(link.c_str()), 4242));
}

TEST(RealPasswd, GivesTheShadowHashOfAUsableAccountOnly) {
  SHADOW_REQUIRE_TEST_ENV();
  const String hash = realPasswd(String(TestEnv::kUser));
  ASSERT_FALSE(isHigh(hash));
  EXPECT_TRUE(hash.startsWith(String("$6$")));
  for (const char *user : {TestEnv::kLockedUser, "root", "nobody", "nosuchuser"})
    EXPECT_TRUE(isHigh(realPasswd(String(user)))) << user;
  EXPECT_TRUE(isHigh(realPasswd(String())));
}

TEST(CompatTerminal, AcceptsOnlyTheRightPasswordOfAnUnlockedAccount) {
  SHADOW_REQUIRE_TEST_ENV();
  struct Case {
    const char *user;
    const char *password;
    bool accepted;
  };
  const Case cases[] = {
      {TestEnv::kUser, TestEnv::kPassword, true},
      {TestEnv::kUser, "zel-Secret-2", false},
      {TestEnv::kUser, "", false},
      {TestEnv::kUser, "zel-Secret-1 ", false},
      {TestEnv::kLockedUser, TestEnv::kPassword, false},
      {"root", "", false},
      {"nosuchuser", TestEnv::kPassword, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(compatTerminal(String(c.user), String(c.password)), c.accepted) << c.user << " / " << c.password;
}

LoginPeer localPeer(uid_t uid) {
  LoginPeer peer;
  peer.host = String(localHost().c_str());
  // trustedPeer reads just known and uid, so the pid 1 and the group id are fillers.
  peer.credentials = PeerCredentials{true, 1, uid, uid};
  return peer;
}

LoginPeer remotePeer(const char *host) {
  LoginPeer peer;
  peer.host = String(host);
  return peer;
}

// Refusals change nothing in the process, so they run here; each leaves the
// InvalidLogin with its reason.
TEST(Ruok, RefusalsGiveTheirReason) {
  SHADOW_REQUIRE_TEST_ENV();
  Exception::init(true);
  // These entries give the refusals their meaning: kUser trusts this host, yet a wrong password or
  // a peer of another user on it is refused; equiv.host is listed machine-wide, yet root is
  // refused from it.
  env.trustHost(TestEnv::kUser, localHost());
  env.trustHost("root", TestEnv::kRemoteHost);
  env.addHostsEquiv("equiv.host");
  struct Case {
    const char *label;
    const char *user;
    const char *password;  // null: none sent
    LoginPeer peer;
    const char *reason;
  };
  // The order of tests in ruok shows in the reasons: an unknown user is reported as such with or
  // without a password, and a locked account that sends one gets the password reason.
  const Case cases[] = {
      {"unknown user with a password", "nosuchuser", TestEnv::kPassword, localPeer(0), "Unknown user"},
      {"unknown user without", "nosuchuser", nullptr, localPeer(0), "Unknown user"},
      {"wrong password", TestEnv::kUser, "wrong", localPeer(0), "Invalid password"},
      {"a password is checked even from a trusted host", TestEnv::kUser, "wrong", localPeer(TestEnv::kUid),
       "Invalid password"},
      {"locked account", TestEnv::kLockedUser, TestEnv::kPassword, localPeer(0), "Invalid password"},
      {"untrusted host", TestEnv::kUser, nullptr, remotePeer("untrusted.host"), "Password required"},
      {"no host known", TestEnv::kUser, nullptr, remotePeer(nullptr), "Password required"},
      {"a trusted host, but the local peer is another user", TestEnv::kUser, nullptr,
       localPeer(TestEnv::kLockedUid), "Password required"},
      {"the user has no trust file", TestEnv::kLockedUser, nullptr, localPeer(TestEnv::kLockedUid),
       "Password required"},
      {"root is never trusted through hosts.equiv", "root", nullptr, remotePeer("equiv.host"), "Password required"},
  };
  for (const Case &c : cases) {
    const Password user{String(c.user)};
    const String password = c.password != nullptr ? String(c.password) : NO_PASSWORD;
    EXPECT_EQ(ruok(c.peer, user, password), LOGIN_REFUSED) << c.label;
    EXPECT_EQ(Exception::last().code(), 33) << c.label;
    const auto *e = dynamic_cast<const InvalidLogin *>(&Exception::last());
    ASSERT_NE(e, nullptr) << c.label;
    EXPECT_EQ(Exception::last().message(),
              InvalidLogin(String(c.user), String(c.reason)).message())
        << c.label;
    // Clears the record so that a case that recorded nothing could not pass on the one before it.
    Exception::last(Exception());
  }
  EXPECT_EQ(getuid(), 0u);
  EXPECT_EQ(getgid(), 0u);
}

// Acceptance takes on the user, so each runs in a child of its own, which
// reports through its exit status.
int acceptedInChild(const LoginPeer &peer, const char *user, const String &password) {
  pid_t pid = fork();
  if (pid == 0) {
    // Braces are needed: with parentheses this would declare a function named p that takes a
    // String.
    const Password p{String(user)};
    // Each exit status names its step: 10 not accepted, 11 ids unreadable, 12 an id differs, 13
    // the process configuration disagrees, 14 root regained. _exit skips the exit handlers and
    // buffered output inherited from the parent.
    if (ruok(peer, p, password) != LOGIN_ACCEPTED) _exit(10);
    uid_t r, e, s;
    gid_t rg, eg, sg;
    if (getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0) _exit(11);
    const uid_t uid = static_cast<uid_t>(p.userId());
    const gid_t gid = static_cast<gid_t>(p.groupId());
    if (r != uid || e != uid || s != uid || rg != gid || eg != gid || sg != gid) _exit(12);
    if (procUserId() != uid || procUserGid() != gid) _exit(13);
    // Root cannot be taken back.
    if (setuid(0) == 0) _exit(14);
    _exit(0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which equals none of the expected statuses.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Ruok, AcceptanceTakesOnAllTheUsersIds) {
  SHADOW_REQUIRE_TEST_ENV();
  Exception::init(true);
  env.trustHost(TestEnv::kUser, TestEnv::kRemoteHost);
  env.addHostsEquiv("equiv.host");
  EXPECT_EQ(acceptedInChild(localPeer(0), TestEnv::kUser, String(TestEnv::kPassword)), 0) << "password";
  EXPECT_EQ(acceptedInChild(remotePeer("ZELREMOTE.test"), TestEnv::kUser, NO_PASSWORD), 0) << ".rhosts";
  EXPECT_EQ(acceptedInChild(remotePeer("equiv.host"), TestEnv::kUser, NO_PASSWORD), 0) << "hosts.equiv";
  // The peer's uid is the user's own and passes the credential test, so status 10 comes from the
  // missing host entry. Entries made by the refusal test must therefore not carry over to this
  // one.
  EXPECT_EQ(acceptedInChild(localPeer(TestEnv::kUid), TestEnv::kUser, NO_PASSWORD), 10)
      << "the local host is not listed";
}

TEST(LoginPeer, AUnixDomainPeerIsThisHostWithItsCredentials) {
  int fds[2];
  // Both ends belong to this process, so the kernel reports its own pid and effective uid as the
  // peer's.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const LoginPeer peer = loginPeer(fds[0]);
  EXPECT_EQ(std::string(toCharPtr(peer.host)), localHost());
  EXPECT_TRUE(peer.credentials.known);
  EXPECT_EQ(peer.credentials.uid, geteuid());
  EXPECT_EQ(peer.credentials.pid, getpid());
  close(fds[0]);
  close(fds[1]);
  // getpeername fails on descriptor -1, and the peer comes back with a null host, which searchHost
  // never matches.
  EXPECT_TRUE(loginPeer(-1).host.isNull());
}

// A TCP connection to a listener on 127.0.0.1 from the given source address;
// the accepted end, or -1.
int acceptFrom(const char *source, int &clientFd) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel choose a free port; getsockname writes it back into addr, which the
  // connect below relies on.
  if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    close(listener);
    return -1;
  }
  clientFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  int accepted = -1;
  // Binding the client first fixes the address that the accepted end will see. connect completes
  // through the listen backlog before accept is called, so one thread can play both ends.
  if (bind(clientFd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0 &&
      connect(clientFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
    accepted = accept(listener, nullptr, nullptr);
  close(listener);
  return accepted;
}

TEST(LoginPeer, ATcpPeerIsTheConfirmedNameOfItsAddress) {
  SHADOW_REQUIRE_TEST_ENV();
  // 127.0.0.1 is named by its address's name and, being this machine's,
  // by this host's name as well; 127.0.0.2 is only its confirmed name.
  struct Case {
    const char *source;
    std::string host;
    std::string localName;
  };
  const Case cases[] = {{"127.0.0.1", "localhost", localHost()},
                        {"127.0.0.2", TestEnv::kRemoteHost, ""},
                        {"127.0.0.3", "", ""}};
  for (const Case &c : cases) {
    int client = -1;
    const int server = acceptFrom(c.source, client);
    ASSERT_GE(server, 0) << c.source;
    const LoginPeer peer = loginPeer(server);
    EXPECT_EQ(std::string(toCharPtr(peer.host)), c.host) << c.source;
    EXPECT_EQ(std::string(toCharPtr(peer.localName)), c.localName) << c.source;
    EXPECT_FALSE(peer.credentials.known) << c.source;
    close(server);
    close(client);
  }
}

using ConnectRequestTest = shadowtest::ConnFixture<ShadowConnection>;

// The body as the client library writes it: long, five texts, long, text,
// long and (only when that last long is non-zero) the password.
std::vector<int32_t> connectWords(bool withPassword) {
  auto word = [](const char *four) {
    int32_t w = 0;
    // strnlen stops at 4, so "node" fills the word without its terminator and "sv" leaves two zero
    // bytes behind it.
    memcpy(&w, four, strnlen(four, 4));
    return w;
  };
  // In order: version 1101, "sv", "node", "prog", no args, "tty", flag 7, "user" and the password
  // word. Each text is its length followed by its bytes padded to whole words, so "secret" takes a
  // 6 and two words.
  std::vector<int32_t> w{1101, 2, word("sv"), 4, word("node"), 4, word("prog"), 0, 3, word("tty"), 7,
                         4, word("user"), withPassword ? 1 : 0};
  if (withPassword) w.insert(w.end(), {6, word("secr"), word("et")});
  return w;
}

TEST_F(ConnectRequestTest, ReadsTheItemsInTheirOrder) {
  for (bool withPassword : {true, false}) {
    clientSends(shadowtest::request(0x70000000, 8, 0, connectWords(withPassword)));
    ASSERT_EQ(conn->readHdr(), 0);
    ASSERT_GE(conn->readMsg(), 0);
    ConnectRequest r;
    ASSERT_EQ(readConnectRequest(*conn, r), 0);
    EXPECT_EQ(r.version, 1101);
    EXPECT_EQ(r.serverName, "sv");
    EXPECT_EQ(r.node, "node");
    EXPECT_EQ(r.program, "prog");
    EXPECT_TRUE(r.args.isNull());
    EXPECT_EQ(r.tty, "tty");
    // The flag travelled as 7: non-zero counts as set.
    EXPECT_TRUE(r.connectFlag);
    EXPECT_EQ(r.userName, "user");
    if (withPassword) {
      EXPECT_EQ(r.password, "secret");
    } else {
      EXPECT_TRUE(isHigh(r.password));
    }
  }
}

// Each refusal fails the connection's stream for good, so each case has a
// connection of its own.
TEST_F(ConnectRequestTest, ABodyShorterThanItsItemsIsRefused) {
  std::vector<int32_t> cut = connectWords(true);
  // Drops "et", so a password announced with 6 characters has 4 left.
  cut.pop_back();
  clientSends(shadowtest::request(0x70000000, 8, 0, cut));
  ASSERT_EQ(conn->readHdr(), 0);
  ASSERT_GE(conn->readMsg(), 0);
  ConnectRequest r;
  EXPECT_EQ(readConnectRequest(*conn, r), -1);
}

TEST_F(ConnectRequestTest, ATextLongerThanAStringHoldsIsRefused) {
  std::vector<int32_t> longText = connectWords(false);
  // Word 1 is the server name's length, so the read fails at the second item.
  longText[1] = 70000;
  clientSends(shadowtest::request(0x70000000, 8, 0, longText));
  ASSERT_EQ(conn->readHdr(), 0);
  ASSERT_GE(conn->readMsg(), 0);
  ConnectRequest r;
  EXPECT_EQ(readConnectRequest(*conn, r), -1);
}

}  // namespace
