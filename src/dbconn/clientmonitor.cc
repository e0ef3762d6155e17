#include "dbconn/clientmonitor.h"

#include <unistd.h>

#include "dbconn/dbconnection.h"
#include "dbconn/svmessage.h"
#include "misc/assertion.h"
#include "misc/handlers.h"
#include "msgtable/message.h"
#include "misc/utils.h"

namespace {

// Texts of a client record that the count does not need.
constexpr int32_t kRecordTexts = 6;

}  // namespace

ClientMonitor::ClientMonitor() : first_(DbConnection::head()) {}

// The reply to GetClientsInfo: the return value is the number of records;
// each record is a long process id, six texts and a long count of method
// calls. The first record of this process gives the result.
int32_t ClientMonitor::nMethods(DbConnection *conn) {
  OB_ASSERT(conn != nullptr);
  (*conn)(SV_SERVER_OBJECT, SvMessage::GetClientsInfo) << 1;
  const int32_t n = conn->execute();
  // The count comes from the peer: bound it before looping on it.
  if (conn->failed() || n < 0 || n > kMaxClients) {
    conn->setFailed();
    return -1;
  }
  const int32_t self = static_cast<int32_t>(getpid());
  bool found = false;
  int32_t result = -1;
  // Every record is read, also those after ours: a reply left half read
  // would be taken for the answer to the next request.
  for (int32_t i = 0; i < n; ++i) {
    int32_t pid = 0;
    int32_t count = 0;
    String skipped;
    *conn >> pid;
    for (int32_t t = 0; t < kRecordTexts; ++t) *conn >> skipped;
    *conn >> count;
    if (conn->failed()) return -1;
    if (!found && pid == self) {
      found = true;
      result = count;
    }
  }
  if (!found) {
    // A local server is expected to know every client; one that does not
    // is reported like a remote one, never a stop.
    warning(libMsg("NMETHODSLOCAL", "The server %s keeps no method count for this process."),
            toCharPtr(conn->serverName()));
  }
  return result;
}

const String &ClientMonitor::nMethods(const String &server) {
  text_ = String();
  for (DbConnection *c = first_; c != nullptr; c = c->next()) {
    if (!server.isNull() && c->serverName() != server) continue;
    text_ += c->serverName();
    text_ += ":";
    text_ += toCharPtr(nMethods(c), 0, -10);
    text_ += "\t";
  }
  return text_;
}
