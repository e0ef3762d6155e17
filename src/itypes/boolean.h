// Boolean: a three-valued truth value, -1 null (the default), 0 false and
// 1 true; null sorts lowest. A plain value.
#pragma once

#include <compare>
#include <cstdint>

class String;
class Num;

class Boolean {
 public:
  Boolean() = default;
  // Negative: null; else v != 0.
  Boolean(int v) : b(v < 0 ? -1 : v != 0) {}
  Boolean(bool v) : b(v) {}
  // NULL or "": null; else as Boolean(int) of the text's decimal value.
  explicit Boolean(const char *text);

  bool isNull() const { return b == -1; }
  explicit operator bool() const { return b == 1; }
  // True for false and for null.
  bool operator!() const { return b != 1; }

  // The mask holds three lines separated by '\n': the texts for true, false
  // and null (a missing line gives ""); an empty or missing mask is the
  // library's default Boolean mask. The text lives in a static buffer.
  const char *format(const char *mask) const;
  const char *format(const String &mask) const;

  // 4 bytes big-endian of -1, 0 or 1; load reads -1 as null, 0 as false and
  // any other value as true.
  void store(char *&p) const;
  void load(const char *&p);
  static int32_t storeLength() { return 4; }

  friend int32_t toInt(const Boolean &v) { return v.b; }
  friend bool operator==(const Boolean &, const Boolean &) = default;
  friend auto operator<=>(const Boolean &, const Boolean &) = default;

 private:
  int32_t b = -1;
};

Boolean toBoolean(int32_t v);
// Of NumToL; the null Num gives null.
Boolean toBoolean(const Num &n);

// NULL for null, else "0" or "1".
const char *toCharPtr(Boolean v);
