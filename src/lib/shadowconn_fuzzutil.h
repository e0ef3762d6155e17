// For fuzz targets of the server's client connection: a connection (plain,
// or the Java variant) over a socketpair whose peer has written the given
// bytes and closed its sending side, so that every read ends at the input's
// end. The caller deletes the connection and then closes peerFd.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "conn/socketconn.h"
#include "lib/javashadowconn.h"
#include "lib/shadowconn.h"

// Null when the socketpair could not take the bytes (nothing is left open).
// The socketpair's buffer must hold the whole input: callers bound it.
inline ShadowConnection *fedShadowConnection(const void *wire, size_t size, bool java, int &peerFd) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return nullptr;
  if (size > 0 && write(fds[1], wire, size) != static_cast<ssize_t>(size)) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  shutdown(fds[1], SHUT_WR);
  peerFd = fds[1];
  auto *socket = new SocketConnection(fds[0], SAME_ORDER);
  return java ? new JavaShadowConnection(socket) : new ShadowConnection(socket);
}
