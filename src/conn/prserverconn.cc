/*
 * Keeps one command current from its selection until flush(), which sends its packet and resets it
 * to -1; selecting another command flushes the earlier one first.
 */
#include "conn/prserverconn.h"

PrServerConnection::PrServerConnection(int32_t sd, ConvType type) : NetConnection(sd, type) {}

PrServerConnection::PrServerConnection(const String &service, bool unixLocal)
    : NetConnection(service, unixLocal) {}

PrServerConnection &PrServerConnection::operator()(int32_t cmd) {
  if (currCmd_ != -1 && currCmd_ != cmd) {
    if (buffered) {
      *this << PR_SEQUENCE_CUT;
      // Cleared before flush(), which would otherwise add PR_SEQUENCE_END after the cut.
      buffered = false;
    }
    flush();
  }
  currCmd_ = cmd;
  NetConnection::operator()(cmd);
  return *this;
}

void PrServerConnection::buffCmd(int32_t cmd) {
  if (currCmd_ != cmd) (*this)(cmd);
  *this << PR_ITEM_FOLLOWS;
  buffered = true;
}

int32_t PrServerConnection::flush() {
  if (buffered) {
    *this << PR_SEQUENCE_END;
    buffered = false;
  }
  NetConnection::flush();
  lastCmd_ = currCmd_;
  currCmd_ = -1;
  return lastCmd_;
}
