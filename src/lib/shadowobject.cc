/*
 * Refuses requests an object does not handle and reads the number that selects a numbered method,
 * both over the one shared connection.
 */
#include "lib/shadowobject.h"

#include "except/exception.h"
#include "lib/shadow.h"
#include "lib/shadowconn.h"
#include "misc/handlers.h"

ShadowConnection *ShadowObject::scon = nullptr;

ShadowObject::~ShadowObject() = default;

bool ShadowObject::release(ShadowObject *) { return false; }

void ShadowObject::defa(Client *) {
  // An unread body would stay on the socket and be taken for the next request's header.
  if (!scon->readBody()) return;
  scon->replyException(ShadowError(Shadow::appMsg("INVMSGONOBJ")));
}

uint32_t ShadowObject::readMethodNumber(int32_t count) {
  int32_t number = 0;
  if (!scon->readBody()) return static_cast<uint32_t>(count);
  *scon >> number;
  if (!scon->bodyOk()) return static_cast<uint32_t>(count);
  // As unsigned, -1 becomes 4294967295, so one comparison covers both ends of the range.
  uint32_t n = static_cast<uint32_t>(number);
  if (n >= static_cast<uint32_t>(count)) {
    errorText(Shadow::appMsg("NOVALIDMSG"));
    return static_cast<uint32_t>(count);
  }
  return n;
}
