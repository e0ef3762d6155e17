// ZelLink: one client's logged-in connection to a zelsrv process, over a
// TCP socket (host and port) or a Unix-domain socket (its path). It owns the
// RemoteConnection that every session and command of the client speaks
// over; the password is converted under the login key before it leaves the
// process and is never kept after the login.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class RemoteConnection;

// Where a zelsrv listens: a Unix-domain socket path, or a TCP host and port.
struct ZelEndpoint {
  std::string socketPath;  // used when not empty
  std::string host = "127.0.0.1";
  int port = -1;
};

class ZelLink {
 public:
  ~ZelLink();
  ZelLink(const ZelLink &) = delete;
  ZelLink &operator=(const ZelLink &) = delete;

  // Connects and logs `user` in with `password`: the link, or null with the
  // reason in `error` (the socket's failure, or the server's refusal text).
  static std::unique_ptr<ZelLink> open(const ZelEndpoint &where, const std::string &user,
                                       const std::string &password, std::string &error);

  RemoteConnection *connection() const { return conn_; }
  const std::string &user() const { return user_; }
  // False once a transport failure has made the connection unusable.
  bool usable() const;
  // Ends the session (the Disconnect request) and releases the connection;
  // the destructor does it when it has not been done.
  void close();

 private:
  ZelLink(RemoteConnection *conn, std::string user) : conn_(conn), user_(std::move(user)) {}

  RemoteConnection *conn_;
  std::string user_;
};
