// The object-message protocol's 12-byte message header and its 48 request
// codes with their attribute bits. Every request and reply on IPC and on
// sockets begins with s_MsgBuff, in the sender's byte order; 32-bit data
// words follow. The attribute table is static and read-only.
#pragma once

#include <cstddef>
#include <cstdint>

// clientId: on IPC the client id + 1 (the queue message type); on a socket
// the buffer's total byte length in its first header, the connection's object
// id in further headers of a request buffer. objectId: the addressed object
// in a request, the return value in a reply. serverOp: the request code, or
// in a reply 0, a positive (recorded) or negative (fatal) exception code.
// len: bits 0-13 the data words of this message in this buffer, bits 14-15
// buffer flags.
struct s_MsgBuff {
  int32_t clientId;
  int32_t objectId;
  int16_t serverOp;
  uint16_t len;
};
static_assert(sizeof(s_MsgBuff) == 12, "the message header is 12 bytes on the wire");
static_assert(offsetof(s_MsgBuff, objectId) == 4 && offsetof(s_MsgBuff, serverOp) == 8 &&
                  offsetof(s_MsgBuff, len) == 10,
              "the message header's fields keep their wire offsets");

// The message continues in the next buffer.
constexpr uint16_t MSG_CONT = 0x4000;
// IPC only, in the first header of a request buffer: the replies to this
// buffer's requests may come in the large pieces that the client's connect
// asked for (IpcConnection::kLargeRepliesTag). A client that was granted no
// large pieces never sets it, and a server that knows nothing of it ignores
// it; the pass-through never sends it (its replies go to a socket peer whose
// pieces are of the protocol's size).
constexpr uint16_t MSG_LARGE_REPLY = 0x8000;
// The data-word count within len.
constexpr uint16_t MSG_LEN_MASK = 0x3FFF;

// The object id of the server itself.
constexpr int32_t SV_SERVER_OBJECT = 0x70000000;

// Scoped, so that the request names (Stop, Lock, Copy, ...) stay out of the
// global namespace, where the system has functions of the same names.
enum class SvMessage : int16_t {
  Attach = 0,
  Detach = 1,
  Lock = 2,
  Free = 3,
  Clear = 4,
  Rename = 5,
  GetInfo = 6,
  GetTables = 7,
  Connect = 8,
  Disconnect = 9,
  GetClientsInfo = 10,
  FindRecord = 11,
  GetRecord = 12,
  PutRecord = 13,
  DelRecord = 14,
  AddRecord = 15,
  UpdateRecord = 16,
  GetNextBlock = 17,
  GetPrevBlock = 18,
  SetRange = 19,
  FreeRecord = 20,
  Drop = 21,
  Create = 22,
  Build = 23,
  InsKey = 24,
  Shut = 25,
  Stop = 26,
  CheckPoint = 27,
  BegTransact = 28,
  EndTransact = 29,
  AbortTransact = 30,
  NewVersion = 31,
  Cardinal = 32,
  SetAttrib = 33,
  Debug = 34,
  Monitor = 35,
  GetDataFiles = 36,
  GetVersInfo = 37,
  SetPrivg = 38,
  Alter = 39,
  Copy = 40,
  Replace = 41,
  Estimation = 42,
  Activation = 43,
  ObjMethodExec = 44,
  ReadyToEnd = 45,
  ShadowDbg = 46,
  AddRecordTest = 47,
};

// The valid request codes are DBM_FIRSTMSG <= code < DBM_LASTMSG.
constexpr int32_t DBM_FIRSTMSG = 0;
constexpr int32_t DBM_LASTMSG = 48;

// Attribute bits of a request code.
constexpr uint8_t SV_VOID = 0x01;             // no reply; the request is batched
constexpr uint8_t SV_TERMINATE_TRANS = 0x02;  // ends the transaction
constexpr uint8_t SV_CONNECT = 0x04;
constexpr uint8_t SV_STOP = 0x08;
constexpr uint8_t SV_DISCONNECT = 0x10;
constexpr uint8_t SV_MAY_MODIFY = 0x20;       // may change data

extern const uint8_t _SvCommandAttributes[DBM_LASTMSG];

// Each predicate gives its attribute bit of a code; a code outside the valid
// range (negative ones included) is an assertion failure.
bool isVoid(SvMessage operation);
bool terminateTrans(SvMessage operation);
bool isConnect(SvMessage operation);
bool isStop(SvMessage operation);
bool isDisconnect(SvMessage operation);
bool mayModify(SvMessage operation);
