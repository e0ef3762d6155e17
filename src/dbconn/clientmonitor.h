// ClientMonitor: asks database servers how many method calls they have
// counted for this process (request GetClientsInfo). It remembers the head of
// the process's connection list when it is made and keeps the text of its
// last report; it owns neither the connections nor anything they hold.
#pragma once

#include <cstdint>

#include "itypes/string.h"

class DbConnection;

class ClientMonitor {
 public:
  // Client records a reply may announce at most: a larger (or negative)
  // count is a malformed reply.
  static constexpr int32_t kMaxClients = 65535;

  ClientMonitor();

  // The method calls that the server of conn has counted for this process,
  // or -1 when its reply does not list this process (warning "NMETHODSLOCAL")
  // or is malformed. The whole reply is always read, so that the connection
  // stays in step for the next request. conn must not be null.
  static int32_t nMethods(DbConnection *conn);

  // "name:count\t" for every connection of the list from first whose server
  // name is server (every connection for a null server), in list order; the
  // report is kept in text and returned.
  const String &nMethods(const String &server);

  DbConnection *first() const { return first_; }
  const String &text() const { return text_; }

 private:
  DbConnection *first_;
  String text_;
};
