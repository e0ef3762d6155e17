/*
 * Decides whether a connecting client may act as a given user and, if so, turns the process into
 * that user. The peer is worked out from the socket and name lookups, and ruok then takes one of
 * two paths: a password that was sent is checked against the account's hash, and without one the
 * peer's host must be listed in a trust file. The high value of String, distinct from null,
 * carries "no password sent" and "no usable hash" along these paths. The identity change comes
 * last, needs root and cannot be undone.
 */
#include "lib/login.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <shadow.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "except/exception.h"
#include "itypes/connection.h"
#include "lib/password.h"
#include "misc/processconfig.h"

namespace {

constexpr const char *HOSTS_EQUIV = "/etc/hosts.equiv";
// Hashes of this length or shorter cannot be real ones (a DES hash has 13).
constexpr size_t SHORTEST_HASH = 13;

bool isHigh(const String &s) { return s.length() == String::HIGH_LENGTH; }

int32_t refuse(const String &user, const char *reason) {
  Exception::last(InvalidLogin(user, String(reason)));
  return LOGIN_REFUSED;
}

String localHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return String();
  return String(name);
}

// The address part of a socket address, for comparisons.
bool sameAddress(const sockaddr *a, const sockaddr *b) {
  if (a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in *>(b)->sin_addr.s_addr;
  }
  if (a->sa_family == AF_INET6) {
    return memcmp(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr,
                  &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

// An IPv4 address carried in an IPv6 socket address, as a plain IPv4 one.
sockaddr_storage unmapped(const sockaddr_storage &ss) {
  if (ss.ss_family != AF_INET6) return ss;
  const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
  if (!IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return ss;
  sockaddr_storage out{};
  auto *in4 = reinterpret_cast<sockaddr_in *>(&out);
  in4->sin_family = AF_INET;
  memcpy(&in4->sin_addr, in6->sin6_addr.s6_addr + 12, 4);
  return out;
}

// The addresses of this machine: the primary loopback ones and those of its
// interfaces (other loopback addresses such as 127.0.0.2 are not ours).
bool isLocalAddress(const sockaddr *a) {
  if (a->sa_family == AF_INET &&
      reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr == htonl(INADDR_LOOPBACK))
    return true;
  if (a->sa_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr))
    return true;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool local = false;
  for (ifaddrs *i = list; i != nullptr && !local; i = i->ifa_next) {
    if (i->ifa_addr != nullptr) local = sameAddress(i->ifa_addr, a);
  }
  freeifaddrs(list);
  return local;
}

// The name of a remote address, kept only when a lookup of that name gives
// the address back (a reverse name alone is whatever the peer's network
// says it is).
String confirmedName(const sockaddr *a, socklen_t len) {
  char name[NI_MAXHOST] = {};
  // NI_NAMEREQD makes an address without a name fail here; otherwise its numeric text would come
  // back and pass as a name.
  if (getnameinfo(a, len, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0) return String();
  addrinfo hints{};
  hints.ai_family = a->sa_family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return String();
  bool confirmed = false;
  for (addrinfo *i = found; i != nullptr && !confirmed; i = i->ai_next) confirmed = sameAddress(i->ai_addr, a);
  freeaddrinfo(found);
  return confirmed ? String(name) : String();
}

bool trustedPeer(const LoginPeer &peer, const Password &user) {
  // On this machine the kernel names the peer's user: only the user itself
  // (or root acting for it) may log in without a password.
  const uid_t uid = static_cast<uid_t>(user.userId());
  // TCP peers have no known credentials and skip this test. For a user with uid 1000, a local peer
  // with uid 1001 is turned away here even when its host is listed.
  if (peer.credentials.known && peer.credentials.uid != uid && peer.credentials.uid != 0) return false;
  const bool isRoot = user.userId() == 0 || user.userName() == "root";
  for (const String *host : {&peer.host, &peer.localName}) {
    if (host->isNull()) continue;
    // A root account can be opened by its own .rhosts but not by hosts.equiv, which is skipped for
    // it below.
    if (!user.homeDir().isNull() && searchHost(*host, user.homeDir() + "/.rhosts", uid)) return true;
    if (!isRoot && searchHost(*host, String(HOSTS_EQUIV), 0)) return true;
  }
  return false;
}

// The ids are checked after the change as well: a process that still holds
// root in any of them must not serve the client.
bool takeOnUser(const Password &user) {
  const uid_t uid = static_cast<uid_t>(user.userId());
  const gid_t gid = static_cast<gid_t>(user.groupId());
  if (user.groupId() < 0 || user.userName().isNull()) return false;
  // Groups go first because initgroups and setgid need the root rights that setuid gives up.
  if (initgroups(toCharPtr(user.userName()), gid) != 0) return false;
  if (setgid(gid) != 0 || setuid(uid) != 0) return false;
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  if (getresuid(&ru, &eu, &su) != 0 || getresgid(&rg, &eg, &sg) != 0) return false;
  if (ru != uid || eu != uid || su != uid || rg != gid || eg != gid || sg != gid) return false;
  setProcUserGid(gid);
  setProcUserId(uid);
  return true;
}

}  // namespace

int32_t readConnectRequest(Connection &c, ConnectRequest &r) {
  int32_t flag = 0;
  int32_t hasPassword = 0;
  c >> r.version >> r.serverName >> r.node >> r.program >> r.args >> r.tty >> flag >> r.userName >> hasPassword;
  r.connectFlag = flag != 0;
  // Preset so that a request without a password stays distinct from one with an empty password,
  // which ruok would check against the hash.
  r.password = String(reinterpret_cast<const char *>(1));
  if (hasPassword != 0) c >> r.password;
  return c.failed() ? -1 : 0;
}

LoginPeer loginPeer(int32_t sd) {
  LoginPeer peer;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(sd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return peer;
  if (ss.ss_family == AF_UNIX) {
    ucred cred{};
    socklen_t clen = sizeof cred;
    if (getsockopt(sd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 || clen != sizeof cred) return peer;
    peer.credentials = PeerCredentials{true, cred.pid, cred.uid, cred.gid};
    peer.host = localHostName();
    return peer;
  }
  if (ss.ss_family != AF_INET && ss.ss_family != AF_INET6) return peer;
  // An IPv4 client on an IPv6 socket is looked up and compared as IPv4, so it gets the same name
  // and local status as on an IPv4 socket.
  const sockaddr_storage plain = unmapped(ss);
  const auto *a = reinterpret_cast<const sockaddr *>(&plain);
  const socklen_t alen = plain.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  peer.host = confirmedName(a, alen);
  if (isLocalAddress(a)) peer.localName = localHostName();
  return peer;
}

int32_t ruok(const LoginPeer &peer, const Password &user, const String &password) {
  const String &name = user.userName();
  if (!user) return refuse(name, "Unknown user");
  // A password that was sent settles the matter: a wrong one is refused even when the peer's host
  // is trusted.
  if (!isHigh(password)) {
    if (!compatTerminal(name, password)) return refuse(name, "Invalid password");
  } else if (!trustedPeer(peer, user)) {
    return refuse(name, "Password required");
  }
  if (!takeOnUser(user)) {
    refuse(name, "Daemon have not root permission");
    return LOGIN_IDENTITY_LOST;
  }
  return LOGIN_ACCEPTED;
}

bool searchHost(const String &host, const String &file, uid_t owner) {
  if (host.isNull() || isHigh(host) || file.isNull() || isHigh(file)) return false;
  // O_NONBLOCK keeps the open from hanging on a FIFO at this path, and O_NOFOLLOW makes it fail
  // when the last path component is a link.
  const int fd = open(toCharPtr(file), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The open descriptor is examined, not the path, so the file checked is the one read even if the
  // path is replaced meanwhile.
  const bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == owner || st.st_uid == 0) &&
                       (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  FILE *f = trusted ? fdopen(fd, "r") : nullptr;
  if (f == nullptr) {
    close(fd);
    return false;
  }
  const char *key = toCharPtr(host);
  char *line = nullptr;
  size_t cap = 0;
  bool found = false;
  while (!found && getline(&line, &cap, f) >= 0) {
    if (line[0] == '#') continue;
    // Cuts the line at its first blank, tab or newline: "host user" becomes "host", and a line
    // that starts with a blank becomes empty and matches nothing.
    line[strcspn(line, " \t\n")] = '\0';
    found = line[0] != '\0' && strcasecmp(line, key) == 0;
  }
  std::free(line);
  std::fclose(f);
  return found;
}

bool compatTerminal(const String &user, const String &password) {
  const String hash = realPasswd(user);
  if (isHigh(hash)) return false;
  auto data = std::make_unique<crypt_data>();
  // The stored hash doubles as the setting that tells crypt_r the method and salt, so the right
  // password reproduces it exactly.
  const char *result = crypt_r(isHigh(password) ? "" : toCharPtr(password), toCharPtr(hash), data.get());
  const bool match = result != nullptr && result[0] != '*' && strcmp(result, toCharPtr(hash)) == 0;
  explicit_bzero(data.get(), sizeof(crypt_data));
  return match;
}

String realPasswd(const String &user) {
  const String none(reinterpret_cast<const char *>(1));
  if (user.isNull() || isHigh(user)) return none;
  passwd pw{};
  passwd *found = nullptr;
  char buf[4096];
  // An unknown user gives a zero result with found left null, so both are tested. An entry too
  // long for buf fails the call and counts as unknown.
  if (getpwnam_r(toCharPtr(user), &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return none;
  String hash(pw.pw_passwd);
  if (hash == "x") {
    spwd sp{};
    spwd *entry = nullptr;
    char sbuf[4096];
    if (getspnam_r(toCharPtr(user), &sp, sbuf, sizeof sbuf, &entry) != 0 || entry == nullptr) return none;
    hash = String(sp.sp_pwdp);
    explicit_bzero(sbuf, sizeof sbuf);
  }
  explicit_bzero(buf, sizeof buf);
  const char *h = toCharPtr(hash);
  // A 12-character hash is refused and a 13-character one passes. Locking commonly puts "!" before
  // a full-length hash, so the length alone would not catch it.
  if (strlen(h) < SHORTEST_HASH || h[0] == '!' || h[0] == '*') return none;
  return hash;
}
