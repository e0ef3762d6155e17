// FakeDbConnection: an in-memory transport for tests of DbConnection and of
// code that talks over one. _flush records every buffer sent, word for word
// from the buffer start to the write position; _fill hands out scripted
// reply buffers in order, and with none left it is a failed receive (-1).
// fakeMessage and fakeText build the expected requests and the replies;
// forEachFramedReply and startReplyFuzzProcess serve the fuzz targets that
// feed replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "dbconn/dbconnection.h"
#include "dbconn/svmessage.h"
#include "except/exception.h"
#include "itypes/string.h"
#include "misc/handlers.h"
#include "testenv/startup.h"

using FakeWords = std::vector<int32_t>;

// One message as the words of a buffer: the 12-byte header (clientId,
// objectId, serverOp, len = data words | flags) and its data words. In a
// reply objectId is the return value and serverOp the exception code.
inline FakeWords fakeMessage(int32_t clientId, int32_t objectId, int16_t serverOp,
                             const FakeWords &data, uint16_t flags = 0) {
  s_MsgBuff h{clientId, objectId, serverOp, static_cast<uint16_t>(data.size() | flags)};
  FakeWords w(MSG_HEADER_WORDS);
  std::memcpy(w.data(), &h, sizeof h);
  w.insert(w.end(), data.begin(), data.end());
  return w;
}

// A request to the server object as DbConnection writes it (clientId is the
// connection's object id).
inline FakeWords fakeRequest(SvMessage op, const FakeWords &data, uint16_t flags = 0,
                             int32_t objectId = SV_SERVER_OBJECT) {
  return fakeMessage(SV_SERVER_OBJECT, objectId, static_cast<int16_t>(op), data, flags);
}

// A reply: the return value, an exception code (0 none) and the body.
inline FakeWords fakeReply(int32_t value, const FakeWords &body = {}, int16_t code = 0,
                           uint16_t flags = 0) {
  return fakeMessage(0, value, code, body, flags);
}

// The word-stream form of a text: its length word, then its bytes four to a
// word, the last one padded with zeros. Null gives the single word 0.
inline FakeWords fakeText(const char *s) {
  int32_t n = s == nullptr ? 0 : static_cast<int32_t>(std::strlen(s));
  FakeWords w{n};
  for (int32_t i = 0; i < n; i += 4) {
    int32_t word = 0;
    std::memcpy(&word, s + i, static_cast<size_t>(n - i < 4 ? n - i : 4));
    w.push_back(word);
  }
  return w;
}

// Concatenation of word runs, for bodies made of several values.
inline FakeWords operator+(FakeWords a, const FakeWords &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Replies framed as the fuzz targets that feed them read them: each a 16-bit
// little-endian word count and that many 32-bit words (header, then data),
// the count cut to what remains of the input. fn gets each reply in order.
template <class Fn>
void forEachFramedReply(const uint8_t *data, size_t size, Fn fn) {
  size_t pos = 0;
  while (pos + 2 <= size) {
    size_t n = static_cast<size_t>(data[pos]) | static_cast<size_t>(data[pos + 1]) << 8;
    pos += 2;
    if (n > (size - pos) / 4) n = (size - pos) / 4;
    FakeWords w(n);
    if (n > 0) std::memcpy(w.data(), data + pos, n * 4);
    pos += n * 4;
    fn(w);
  }
}

// The start of a fuzz target that feeds replies (once per process): the
// process started, every output handler silent (a fatal reply must leave
// the process going on), the exception prototypes built.
inline void startReplyFuzzProcess(const char *name) {
  static const bool ready = [name] {
    startFuzzProcess(name);
    fatalErrorHandler(nullptr);
    displayErrorHandler(nullptr);
    displayHandler(nullptr);
    Exception::init(true);
    return true;
  }();
  (void)ready;
}

class FakeDbConnection : public DbConnection {
 public:
  // A connection of type 'i' with a null host; capacity data words a buffer.
  explicit FakeDbConnection(const String &serverName, int32_t capacityWords = 253,
                            int32_t id = 1)
      : DbConnection('i', String(), id, serverName, 0),
        store_(static_cast<size_t>(MSG_HEADER_WORDS + capacityWords)) {
    buffer = store_.data();
    capacity = capacityWords;
    current_ = buffer;
    out = in = buffer + MSG_HEADER_WORDS;
    outLeft = capacity;
    inLeft = 0;
  }

  // Every buffer sent, from its first header to the write position.
  std::vector<FakeWords> sent;
  // When set, every buffer sent is also logged here with the server name:
  // the order across connections, and what a disposed connection sent.
  std::vector<std::pair<std::string, FakeWords>> *log = nullptr;
  // Replies still to hand out, in order.
  std::deque<FakeWords> replies;
  // Receives attempted, and those whose header did not announce a reply
  // (the flag that execute() sets before each receive).
  int32_t fills = 0;
  int32_t unexpectedFills = 0;

  void script(const FakeWords &reply) { replies.push_back(reply); }
  // The server goes away: the connection is marked dead, as a transport
  // marks it when it finds the server gone.
  void serverDied() { valid_ = false; }

  int32_t *beginOfBuffer() override { return store_.data(); }
  int32_t *realBuffer() override { return store_.data(); }

  // Sends nothing on a dead connection, as the transports do.
  int32_t _flush() override {
    if (valid_) {
      sent.emplace_back(buffer, out);
      if (log != nullptr) log->emplace_back(toCharPtr(serverName()), sent.back());
    }
    current_ = buffer;
    out = buffer + MSG_HEADER_WORDS;
    outLeft = capacity;
    return 0;
  }

  // Copies the next scripted reply into the buffer (cut at the buffer's
  // size) and makes exactly its data words readable.
  int32_t _fill() override {
    ++fills;
    if ((reinterpret_cast<s_MsgBuff *>(buffer)->len & MSG_CONT) == 0) ++unexpectedFills;
    if (!valid_ || replies.empty()) return -1;
    FakeWords r = replies.front();
    replies.pop_front();
    if (r.size() > store_.size()) r.resize(store_.size());
    if (r.size() < MSG_HEADER_WORDS) r.resize(MSG_HEADER_WORDS, 0);
    std::memcpy(buffer, r.data(), r.size() * sizeof(int32_t));
    in = buffer + MSG_HEADER_WORDS;
    inLeft = static_cast<int32_t>(r.size()) - MSG_HEADER_WORDS;
    return static_cast<int32_t>(r.size() * sizeof(int32_t));
  }

 private:
  FakeWords store_;
};
