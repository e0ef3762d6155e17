// NetConnection: a Connection over a SocketConnection that exchanges packets,
// a 12-byte header and a body of 32-bit words counted in bytes. It settles the
// packet size (and compression) with its peer in the client's first packet,
// converts byte order when the peer's is inverted, and can code whole packets
// through a CompressedConnection. It owns its socket, compressor and buffer.
// Every failure is fatal: the text goes to the system log and the process
// stops with code 1.
#pragma once

#include <cstdint>

#include "conn/socketconn.h"
#include "itypes/connection.h"
#include "itypes/string.h"

class CompressedConnection;

// Packet header, in the buffer and on the wire (the client converts every
// field when the peer's byte order is inverted, so the wire carries the
// accepting side's order):
//   offset 0, 4 bytes: word 0, -1; in a client's first packet 1 when the
//                      client compresses, -1 when not
//   offset 4, 4 bytes: word 1, -1; in a client's first packet its packet size
//   offset 8, 2 bytes: op, signed, the command (or package number), -1 none
//   offset 10, 2 bytes: len, unsigned: bits 0-13 body bytes, bits 14-15 flags
struct PacketHeader {
  int32_t word0;
  int32_t word1;
  int16_t op;
  uint16_t len;
};
static_assert(sizeof(PacketHeader) == 12, "the packet header is 12 bytes");

constexpr int32_t PACKET_HEADER_BYTES = 12;
constexpr uint16_t PACKET_LEN_MASK = 0x3fff;
constexpr uint16_t PACKET_FLAG_MASK = 0xc000;
// Packet sizes: 4096 when COMBUFFSIZE gives none; at least 32; at most the
// size whose body (whole words) the 14-bit length field can still count.
constexpr int32_t DEFAULT_PACKET_SIZE = 4096;
constexpr int32_t MIN_PACKET_SIZE = 32;
constexpr int32_t MAX_PACKET_SIZE = PACKET_HEADER_BYTES + (PACKET_LEN_MASK / 4) * 4 + 3;

// Header fields in place, for a packet held in memory (the 12 bytes at p).
PacketHeader readPacketHeader(const void *p);
void writePacketHeader(void *p, const PacketHeader &h);
// Every field byte-swapped.
PacketHeader swapPacketHeader(const PacketHeader &h);

class NetConnection : public Connection {
 public:
  enum ConnType { server = 0, client = 1, clone = 2 };

  // Client: connects to the service and proposes its packet size
  // (COMBUFFSIZE) and compression (COMPRESS) in its first packet.
  NetConnection(const String &service, const String &host, bool startLocal);
  // Server: accepts its client (SocketConnection's server constructor) and
  // receives the first packet, recording the client's settings in COMPRESS
  // and COMBUFFSIZE for a clone; this connection itself never compresses.
  NetConnection(const String &service, bool unixLocal);
  // With NULL_TYPE, a server accepting on the listening socket sd; with a
  // known type, a clone on the inherited connected socket sd working with
  // the settings in COMPRESS and COMBUFFSIZE.
  NetConnection(int sd, ConvType type);
  ~NetConnection() override;

  NetConnection(const NetConnection &) = delete;
  NetConnection &operator=(const NetConnection &) = delete;

  int32_t _flush() override;
  int32_t _fill() override;
  // Closes an open packed string, sends the packet (and so the first packet's
  // settings). 0, or negative.
  virtual int32_t flush();

  // The command of the packet being built.
  NetConnection &operator()(int32_t op);
  // Sends what is pending, receives the next packet and gives its op.
  int32_t getOp();

  // Insertion requires that no received data is unread; extraction first
  // sends what is pending. Longs are converted for an inverted peer; String
  // characters travel as bytes. A C string cannot be extracted.
  Connection &operator<<(int32_t v) override;
  Connection &operator<<(const String &s) override;
  Connection &operator<<(const char *t) override;
  Connection &operator>>(int32_t &v) override;
  Connection &operator>>(String &s) override;
  Connection &operator>>(char *&t) override;

  int32_t result();
  int32_t flushResult(int32_t v);
  // Words of the received packet still unread.
  bool moreData() const { return inLeft > 0; }
  // Empties the buffer (nothing to read, nothing written).
  void reset();
  // Characters packed 4 to a word in their own order; a NUL closes the
  // string and completes its word.
  void putC(char c);
  int getC();

  int32_t status() const { return scon->status(); }
  int32_t sockDescr() const { return scon->sockDescr(); }
  int32_t fDescr() const { return scon->fDescr(); }
  static bool isRemoteChannel(int32_t sd);
  bool isNeedConvert() const { return needConvert; }
  // The packet buffer: the header, then the body words.
  int32_t *PMBuffer() const { return buffer; }
  // Sends the buffer as it stands (length and header untouched) and resets.
  int32_t Send();

  static void setPackageNumber(NetConnection *c, int32_t n);
  static int32_t getPackageNumber(NetConnection *c);

  int32_t packetSize() const { return packetBytes; }
  bool compressing() const { return compressor != nullptr; }
  int32_t received() const { return bytesReceived; }
  int32_t sent() const { return bytesSent; }
  int32_t messages() const { return messagesSent; }

  // Only the first error of the process counts: its text goes to the system
  // log and the process stops with code 1. Returns -1 when a stop is already
  // under way.
  static int32_t error(const char *format, ...) __attribute__((format(printf, 1, 2)));

 protected:
  // Shared by the operators: what a write and a read need first.
  void beforeWrite();
  void beforeRead();
  void afterRead();
  // Output written, a command set, or a client's first packet unsent.
  bool pending() const;

 private:
  void createBuffer(ConnType type);
  void allocate(int32_t size);
  void initHeader();
  int32_t socketOk();
  // The whole packet (header and body bytes) to the compressor or socket.
  int32_t transmit(int32_t total);
  // Reads `want` bytes from the compressor or socket; the count received.
  int32_t obtain(int32_t want, char *p);
  // Receives one packet into the buffer: 0, or -1 after a fatal error.
  int32_t receivePacket();
  int16_t headerOp() const;
  void setHeaderOp(int16_t op);

  SocketConnection *scon = nullptr;
  CompressedConnection *compressor = nullptr;
  bool needConvert = false;
  int16_t currentOp = -1;
  int32_t holdWord = 0;
  char *holdPtr = nullptr;  // into holdWord; null when no packed string is open
  bool holdWriting = false;
  bool compress = false;
  // A client's first packet (the settings) is still to go. Kept apart from
  // header word 1, which a received packet overwrites with the peer's.
  bool firstUnsent = false;
  int32_t packetBytes = 0;
  int32_t bytesReceived = 0;
  int32_t bytesSent = 0;
  int32_t messagesSent = 0;
  static bool sending;  // the process's last transfer was a send
};
