// The refusals that the request handlers of the server share: each names
// what was wrong in the exception the client reads.
#pragma once

#include <memory>
#include <string>

#include "dbconn/svmessage.h"
#include "except/exception.h"
#include "mrqsrv/clients.h"
#include "mrqsrv/definitions.h"
#include "mrqsrv/identity.h"

inline std::unique_ptr<Exception> invalid(const std::string &what) {
  return std::make_unique<InvalidData>(stringOf(what));
}

// The storage could not do what was asked (a full disk, the map's size
// reached, an I/O error): nothing of the request was written, and the text
// names the cause.
inline std::unique_ptr<Exception> storageFailure(const std::string &cause) {
  return std::make_unique<CantConvertTable>(stringOf(cause));
}

inline std::unique_ptr<Exception> outOfBounds(SvMessage op) {
  return std::make_unique<MsgOutOfBounds>(static_cast<int32_t>(op));
}

inline std::unique_ptr<Exception> lockedBy(const Client &holder) {
  return std::make_unique<Locked>(userText(holder.uid));
}

inline std::unique_ptr<Exception> noPrivilege(int32_t object, SvMessage op) {
  return std::make_unique<NoPrivilege>(object, static_cast<int32_t>(op));
}
