// Connection: the abstract base of every message transport, a typed stream of
// 32-bit words written into and read out of a message buffer that the
// transport owns (12-byte header, then `capacity` body words, host order).
// The base fixes how each value becomes words; a transport supplies _flush()
// (send the buffer) and _fill() (receive the next one). Readers bound every
// length a peer sends and keep a sticky failed state (see failed()).
#pragma once

#include <cstdint>

class String;
class Num;
class Date;
class Time;
class TimeStamp;

// The message header is three 32-bit words: the client id (or buffer length),
// the addressed object (in a reply: the return value), and the request code
// with the data-word count. The body words follow it directly.
constexpr int32_t MSG_HEADER_WORDS = 3;
static_assert(MSG_HEADER_WORDS * sizeof(int32_t) == 12, "the message header is 12 bytes");

// First word of a repeated value: the repeat count follows, then the value.
constexpr int32_t REPEAT_MARKER = 0x7ffffffe;

class Connection {
 public:
  // Virtual slots, in this order (transports override the ones they need).
  virtual int32_t _flush() = 0;  // send the buffered message; 0 or negative
  virtual int32_t _fill() = 0;   // receive the next message; 0 or negative
  virtual int32_t flushBuff();   // _flush(); a failure sets the failed state
  virtual int32_t fillBuff();    // _fill(); a failure sets the failed state
  virtual ~Connection();
  // The reply's value; the base gives 0. Explicit, so that a Connection never
  // turns into an integer behind an `<<` that has no overload.
  virtual explicit operator int32_t();
  virtual Connection &operator<<(int32_t v);
  virtual Connection &operator<<(const String &s);
  virtual Connection &operator<<(const char *t);
  virtual Connection &operator<<(const Num &n);
  virtual Connection &operator<<(const Date &d);
  virtual Connection &operator<<(const Time &t);
  virtual void push(const void *p, int32_t n);
  virtual Connection &operator>>(int32_t &v);
  virtual Connection &operator>>(String &s);
  virtual Connection &operator>>(char *&t);
  virtual Connection &operator>>(Num &n);
  virtual Connection &operator>>(Date &d);
  virtual Connection &operator>>(Time &t);
  virtual void pop(void *p, int32_t n);

  // One word, as operator<<(int32_t) and operator>>(int32_t &) of the base,
  // without the virtual call.
  void pushWord(int32_t v);
  void popWord(int32_t &v);

  // n bytes of p as ceil(n/4) words, four bytes a word in memory order; the
  // bytes of the last word beyond n are sent as 0. p need not be aligned.
  void send(int32_t n, const char *p);
  // ceil(n/4) words; exactly n bytes are stored at p, then a NUL at p[n]
  // (p needs room for n + 1 bytes). Bytes that a failed stream cannot
  // deliver are stored as 0.
  void receive(int32_t n, char *p);

  // pop with the room of the caller's buffer: a length n (read from the peer)
  // that is negative or larger than room reads nothing and fails the stream.
  // Gives 0, or -1 when the stream has failed.
  int32_t pop(void *p, int32_t n, int32_t room);

  // The repeat marker: sendCounter(n) writes REPEAT_MARKER and n for n >= 2
  // and nothing otherwise; recFirstInt reads a word that may be preceded by
  // the marker and sets counter() to the count, or -1 without the marker.
  void sendCounter(int32_t n);
  void recFirstInt(int32_t &v);
  int32_t &counter() { return repeatCount; }

  // n body words taken at once for a writer that stores them itself, each
  // as pushWord would store it: null, and nothing taken, when fewer than n
  // are free in the buffer or the stream has failed (the writer then goes
  // through pushWord, which flushes a full buffer).
  int32_t *takeWords(int32_t n) {
    if (streamFailed || outLeft < n) return nullptr;
    int32_t *p = out;
    out += n;
    outLeft -= n;
    return p;
  }

  // Bytes still free for writing in the buffer.
  int32_t getCnt() const { return outLeft * 4; }
  // Header word 1: a reply's return value.
  int32_t retValue() const { return buffer[1]; }
  void setRetValue(int32_t v) { buffer[1] = v; }

  // The sticky failed state. Set by an extraction that meets a malformed value
  // (a length out of bounds, a bad repeat count, a value a type's reader
  // refuses), and by a failed _flush()/_fill(). While it is set, every
  // extraction gives 0, null or NULL and reads nothing, and every insertion
  // writes nothing. A transport clears it when it starts a new message;
  // request handlers test it after reading a request.
  bool failed() const { return streamFailed; }
  void setFailed() { streamFailed = true; }
  void clearFailed() { streamFailed = false; }

 protected:
  Connection() = default;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  int32_t *body() const { return buffer + MSG_HEADER_WORDS; }

  // Set by the transport. After a _flush() that the base called because the
  // buffer was full, `out` is at the first body word and `outLeft` is
  // capacity - 1 (the word being written already counted). After a _fill(),
  // `in` is at the first body word and `inLeft` is the words received - 1
  // (the word being read already counted).
  int32_t *buffer = nullptr;  // header, then `capacity` body words
  int32_t *out = nullptr;     // next body word to write
  int32_t *in = nullptr;      // next body word to read
  int32_t capacity = 0;       // body words in the buffer
  int32_t outLeft = 0;        // body words still free for writing
  int32_t inLeft = 0;         // body words still unread
  int32_t bytes = 0;          // the transport's own; the base never reads it
  int32_t repeatCount = -1;   // repeat count of the value just read, -1 none
  bool streamFailed = false;

 private:
  // Makes at least one body word readable (filling when the buffer is dry)
  // and gives the number of readable words, or 0 when the stream has failed.
  int32_t readable();
  // Makes at least one body word writable (flushing when the buffer is full)
  // and gives the number of writable words, or 0 when the stream has failed.
  int32_t writable();
  // Both directions, for a buffer with no word left at p or a failed
  // stream: the words there after `refill` (flushBuff or fillBuff), checked
  // against the buffer, or 0.
  int32_t available(int32_t *&p, int32_t &left, int32_t (Connection::*refill)());
  // Reads a length word and bounds it: the high value and 0..65,535 pass,
  // a negative length reads as 0 (null), anything else fails the stream.
  int32_t popLength();
};

// Free word-stream operators of the Date/Time family (defined beside
// TimeStamp).
Connection &operator<<(Connection &c, const TimeStamp &t);
Connection &operator>>(Connection &c, TimeStamp &t);
