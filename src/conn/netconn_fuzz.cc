// Fuzz target of the packet reader: any bytes a peer sends arrive through a
// socket pair into the coded-packet reader (CompressedConnection), which must
// refuse them with -1 or deliver a packet within the packet size. When the
// first byte's low bit is set, a packet that its header frames is then read
// word by word through a NetConnection, which must stay inside its buffer
// and agree with the header. (NetConnection's own failures stop the process, so
// only inputs that frame a packet reach it.)
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "conn/compressedconn.h"
#include "conn/netconn.h"
#include "conn/socketconn.h"

namespace {

constexpr int32_t kPacketSize = 1024;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// A plain packet as the compressor delivered it: read it through a clone.
void readPacket(const std::vector<char> &packet) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  check(write(sv[1], packet.data(), packet.size()) == static_cast<ssize_t>(packet.size()));
  {
    NetConnection conn(sv[0], SAME_ORDER);
    PacketHeader h = readPacketHeader(packet.data());
    check(conn.getOp() == h.op);
    int32_t words = 0;
    while (conn.moreData()) {
      int32_t v = conn.result();
      check(memcmp(&v, packet.data() + 12 + 4 * words, 4) == 0);
      ++words;
    }
    check(words == (h.len & PACKET_LEN_MASK) / 4);
  }
  close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  setenv("COMBUFFSIZE", "1024", 1);
  setenv("COMPRESS", "0", 1);
  bool readThrough = data[0] & 1;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  // Everything is written at once; the reader then meets its end of input.
  if (write(sv[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  shutdown(sv[1], SHUT_WR);
  SocketConnection socket(sv[0], SAME_ORDER);
  CompressedConnection reader(&socket, COMPRESS_CHUNK, false, kPacketSize);
  std::vector<char> packet(12);
  if (reader.receive(12, packet.data()) == 12) {
    int32_t body = readPacketHeader(packet.data()).len & PACKET_LEN_MASK;
    check(12 + reader.pendingBytes() <= kPacketSize);
    packet.resize(static_cast<size_t>(12 + body));
    bool whole = body == 0 || reader.receive(body, packet.data() + 12) == body;
    if (whole && 12 + body <= kPacketSize && readThrough) readPacket(packet);
  }
  close(sv[1]);
  return 0;
}
