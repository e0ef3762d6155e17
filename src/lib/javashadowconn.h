// JavaShadowConnection: the client connection for clients written in Java.
// Only texts, decimal numbers, dates and times travel differently: a text is
// its length and then 8-bit characters in 16-bit units, two per word (the
// first in bits 16-31); a Num is its text; a Date is year, month and day and
// a Time hour, minute and second, as longs. Its readers take plain values
// (no repeat-count marker) and refuse a unit with a non-zero high byte.
#pragma once

#include <cstdint>

#include "lib/shadowconn.h"

class JavaShadowConnection : public ShadowConnection {
 public:
  // The longest C text a client may send: a length above it is refused
  // before anything is allocated.
  static constexpr int32_t MAX_TEXT_LENGTH = 65535;

  JavaShadowConnection(ExecMode mode, const String &service) : ShadowConnection(mode, service) {}
  explicit JavaShadowConnection(SocketConnection *socket) : ShadowConnection(socket) {}
  ~JavaShadowConnection() override;

  using Connection::operator<<;
  using Connection::operator>>;
  Connection &operator<<(const String &s) override;
  Connection &operator<<(const char *t) override;
  Connection &operator<<(const Num &n) override;
  Connection &operator<<(const Date &d) override;
  Connection &operator<<(const Time &t) override;
  Connection &operator>>(String &s) override;
  Connection &operator>>(char *&t) override;
  Connection &operator>>(Num &n) override;
  Connection &operator>>(Date &d) override;
  Connection &operator>>(Time &t) override;

  // n characters of text in the Java packing, (n + 1) / 2 words.
  void send(int32_t n, const char *text);
  // (n + 1) / 2 words into n characters and a NUL (into holds n + 1 bytes).
  // A unit with a non-zero high byte fails the stream.
  void receive(int32_t n, char *into);

 private:
  // A length word: the high value as it is, 0 for anything below 1, and a
  // failed stream (0) above `bound`.
  int32_t textLength(int32_t bound);
};
