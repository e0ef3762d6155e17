// PrServerConnection: a NetConnection whose packets carry command numbers,
// with a convention for several items of one command in one packet: each
// item is preceded by the word 1, and the sequence ends with 2 when the
// packet is flushed, or with 3 when another command takes over.
#pragma once

#include <cstdint>

#include "conn/netconn.h"

// Words of a buffered item sequence.
constexpr int32_t PR_ITEM_FOLLOWS = 1;
constexpr int32_t PR_SEQUENCE_END = 2;
constexpr int32_t PR_SEQUENCE_CUT = 3;

class PrServerConnection : public NetConnection {
 public:
  PrServerConnection(int32_t sd, ConvType type);
  PrServerConnection(const String &service, bool unixLocal);

  // Makes cmd the current command: another current command is closed (its
  // open sequence with PR_SEQUENCE_CUT) and its packet sent first.
  PrServerConnection &operator()(int32_t cmd);
  // Selects cmd if it is not current and opens an item: PR_ITEM_FOLLOWS.
  void buffCmd(int32_t cmd);
  // Closes an open sequence with PR_SEQUENCE_END and sends the packet;
  // the command just sent (lastCmd()).
  int32_t flush() override;

  explicit operator bool() const { return status() == OKEY; }
  int32_t currCmd() const { return currCmd_; }
  int32_t lastCmd() const { return lastCmd_; }

 private:
  int32_t currCmd_ = -1;
  int32_t lastCmd_ = -1;
  bool buffered = false;
};
