// String: the text type of the system, a handle to a shared, reference-counted
// text record of 1 to 65,535 bytes, or one of two values without a record: the
// null String (also what every empty text becomes) and the high value, which
// sorts above every text. Copies share the record; a record shared by more
// than one handle is never changed (every change copies it first).
// SubString views a slice or a separator-delimited field of a String it does
// not own; StrCursor walks the fields of a text. Single-threaded by design.
#pragma once

#include <concepts>
#include <cstdarg>
#include <cstdint>

class SubString;
class StrCursor;

class String {
 public:
  // Longest text a record holds (the width of its length field).
  static constexpr int32_t MAX_LENGTH = 65535;
  // length() of the high value; as a length argument it asks for the high value.
  static constexpr int32_t HIGH_LENGTH = INT32_MAX;

  constexpr String() : p(nullptr) {}
  // A C text: NULL, "" or len 0 give null; (char*)1 or len HIGH_LENGTH the
  // high value; len -1 takes the whole text, a smaller len cuts it, a larger
  // one pads it with blanks (the result is cut at MAX_LENGTH).
  String(const char *t, int32_t len = -1);
  // Exactly len bytes of buf, NULs kept; len 0, buf NULL or (char*)1 give
  // null; len HIGH_LENGTH gives the high value.
  String(int32_t len, const char *buf);
  // n copies of c; n <= 0 gives null, n >= MAX_LENGTH the high value.
  String(int32_t n, char c);
  String(const String &s);
  String(String &&s) noexcept;
  // s (null counts as empty) cut or blank-padded to len; shares s's record
  // when len is its length. len 0 gives null.
  String(const String &s, int32_t len);
  String(const SubString &slice);
  ~String();

  // Add or drop one reference by hand (nothing for null and high value), for
  // code that keeps a handle's record in a raw slot: each disconnect() undoes
  // one connect(). A disconnect() that drops the last reference frees the
  // record and leaves this handle null, never pointing at freed memory.
  void connect();
  void disconnect();

  String &operator=(const String &s);
  String &operator=(String &&s) noexcept;
  String &operator=(const char *t);
  String &operator=(char c);

  // 0 for null, HIGH_LENGTH for the high value, else the number of characters.
  int32_t length() const;
  bool isNull() const { return p == nullptr; }
  // True for null and for the high value.
  bool operator!() const { return p == nullptr || p == highMark(); }
  // True for a text (neither null nor the high value).
  explicit operator bool() const { return !!*this; }
  // The character at i; NUL for null, high value and i outside the text.
  char operator[](int32_t i) const;

  // Occurrences of c at from..end; -1 for null, high value, from outside the text.
  int32_t count(char c, int32_t from = 0) const;
  // First position >= from holding c, else -1.
  int32_t index(char c, int32_t from = 0) const;
  // Last position <= from holding c (from beyond the end counts as the last
  // position), else -1.
  int32_t backIndex(char c, int32_t from = HIGH_LENGTH) const;
  bool startsWith(const String &prefix) const;

  // Bytes that store() writes.
  int32_t storeLength() const;
  static int32_t storeLength(int32_t n) { return n + 4; }

  // Changes; each first makes the text private. Results longer than
  // MAX_LENGTH are cut at MAX_LENGTH characters.
  String &operator+=(const String &s);
  String &operator+=(const char *t);
  String &operator+=(char c);
  // Removes every occurrence of s; a null or empty s removes nothing.
  String &operator-=(const String &s);
  bool setChar(char c, int32_t pos);
  bool insChar(char c, int32_t pos);
  bool delChar(int32_t pos);
  String &rTrim();
  String &lTrim();
  String &fullTrim();
  String &prune();
  String &reverse();
  // A private writable record of len characters for the caller to fill (the
  // old contents are not kept); NULL for len 0 (null), (char*)1 for
  // HIGH_LENGTH. len must be 1..MAX_LENGTH otherwise.
  char *getBuffer(int32_t len);
  String &encode();
  String &decode();
  // A NUL-terminated view of the slice without copying; restore() undoes it.
  // The text must not be used otherwise in between. from + len is clamped
  // to the length.
  char *disect(int32_t from, int32_t len);
  void restore(int32_t from, int32_t len);

  // Copies with changes; the receiver is unchanged.
  String toUpper() const;
  String toLower() const;
  String toAscii() const;
  String fromAscii() const;
  String replace(const String &find, const String &with) const;
  // Marks "#0".."#9" replaced by args[0..count-1]; "##" gives '#'; a mark
  // beyond the given arguments gives nothing.
  String replaceArgs(const String *args, int32_t count) const;
  String center(int32_t width) const;
  // The text laid out through an edit mask (a mask text, or one compiled by
  // compileMask()), ended at the first character the mask refuses. A null or
  // high-value mask gives the text itself, an invalid mask the null String.
  String format(const String &mask) const;
  // Turns a mask text into its compiled form "\001" template "\001"
  // attributes; an invalid mask becomes null. Null, the high value and a
  // compiled mask stay as they are.
  String &compileMask();

  // File names, on the characters only.
  String baseFullName() const;
  String baseName() const;
  String extName() const;
  String pathName() const;

  // The value of the environment variable the text names (null if none).
  String getEnv() const;
  // Puts the text, of the form NAME=value, into the environment.
  void putEnv() const;

  // Slices and fields; assigning to the SubString rewrites that part of this
  // String. The const forms give the slice's text.
  SubString operator()(int32_t from);
  SubString operator()(int32_t from, int32_t len);
  SubString field(int32_t n, const String &sep);
  SubString field(int32_t n, const char *sep);
  String operator()(int32_t from) const;
  String operator()(int32_t from, int32_t len) const;
  String field(int32_t n, const String &sep) const;
  String field(int32_t n, const char *sep) const;

  // Buffer form: a 4-byte big-endian length (0 null, 0x7fffffff high value)
  // and, for a text, its characters. Both advance p.
  void store(char *&p) const;
  // Reads the buffer form: 0 on success; -1 for a length no String can have
  // (then the String is null and p is not moved).
  int32_t load(const char *&p);

  // The shared text record: sharer count, length, then the characters and a
  // NUL in room for the length rounded up to a multiple of 16.
  struct srep {
    uint32_t n;    // handles sharing the record
    uint16_t len;  // 1..MAX_LENGTH while in use
    uint16_t spare;
    char *s() { return reinterpret_cast<char *>(this + 1); }
    const char *s() const { return reinterpret_cast<const char *>(this + 1); }
    static srep *build(int32_t len);
  };

 private:
  friend const char *toCharPtr(const String &s);

  // The high value's marker: an address no record has, never dereferenced.
  static srep *highMark() { return &highMark_; }
  static srep highMark_;

  void release();
  void makeHigh();
  void adopt(srep *r);
  srep *realloc(int32_t len);
  void setLength(int32_t len);
  void setText(const char *t, int32_t len);
  void append(const char *t, int32_t add);
  void keepSlice(int32_t from, int32_t len);
  String mapped(int (*map)(int)) const;

  srep *p;
};

extern const String NULL_STRING;

// The characters without copying: a static empty text for null, (char*)1 for
// the high value.
const char *toCharPtr(const String &s);
// The same for a debugger, but "(high value)" for the high value.
const char *debugString(const String *s);

// Three-way comparison: null < every text < high value; texts by strcmp
// (icmp: strcasecmp). A C text is read as in String(const char *).
int cmp(const String &a, const String &b);
int cmp(const String &a, const char *b);
int icmp(const String &a, const String &b);
int icmp(const String &a, const char *b);

inline bool operator==(const String &a, const String &b) { return cmp(a, b) == 0; }
inline bool operator!=(const String &a, const String &b) { return cmp(a, b) != 0; }
inline bool operator<(const String &a, const String &b) { return cmp(a, b) < 0; }
inline bool operator<=(const String &a, const String &b) { return cmp(a, b) <= 0; }
inline bool operator>(const String &a, const String &b) { return cmp(a, b) > 0; }
inline bool operator>=(const String &a, const String &b) { return cmp(a, b) >= 0; }
inline bool operator==(const String &a, const char *b) { return cmp(a, b) == 0; }
inline bool operator!=(const String &a, const char *b) { return cmp(a, b) != 0; }
inline bool operator<(const String &a, const char *b) { return cmp(a, b) < 0; }
inline bool operator<=(const String &a, const char *b) { return cmp(a, b) <= 0; }
inline bool operator>(const String &a, const char *b) { return cmp(a, b) > 0; }
inline bool operator>=(const String &a, const char *b) { return cmp(a, b) >= 0; }

String operator+(const String &a, const String &b);
String operator+(const String &a, const char *b);

// h = h * 31 + c over the characters as signed bytes, in unsigned 32-bit
// arithmetic, modulo m. Null gives 0, the high value 1 % m; m <= 0 gives 0.
int32_t hashVal(const String &s, int32_t m);

// The number in s: null INT32_MIN, high value INT32_MAX; leading blanks
// skipped, one '-', base 0 picks 16 ("0x"), 8 (leading '0') or 10. Wraps in
// 32 bits.
int32_t toInt(const String &s, int32_t base = 10);
// The text of toCharPtr(value, width, base).
String toString(int32_t value, int32_t width, int32_t base);

// Formatting by doFormat's directives (misc/doformat.h) into a new String; a
// null or high-value format gives null. Arguments are never formats: a text
// from outside goes in as "%s" or "%S".
String doFormat(const char *fmt, ...);
String toStr(const char *fmt, va_list args);
String toStr(const String &fmt, va_list args);
template <class F, class... A>
  requires std::same_as<F, String>
String doFormat(const F &fmt, A... args) {
  return fmt.length() == String::HIGH_LENGTH ? String() : doFormat(toCharPtr(fmt), args...);
}
// The put function of these: appends c to the String at target; 0.
int addChar(int c, void *target);

// A slice or field of a String that it does not own: from, and len (65,535
// means to the end), both 16 bits. Copying copies the three fields only;
// assigning a String rewrites that part of the owner.
class SubString {
 public:
  SubString(String *owner, int32_t from, int32_t len);
  // Field n of owner cut at every occurrence of sep; negative n counts from
  // the end.
  SubString(String *owner, const String &sep, int32_t n);

  SubString &operator=(const String &v);

  String *owner;
  uint16_t from;
  uint16_t len;
};

// Walks the fields of a text cut by a separator (default TAB).
class StrCursor {
 public:
  explicit StrCursor(const String &text);
  StrCursor(const String &text, const String &sep);

  bool ok() const { return pos != -1; }
  operator void *() { return ok() ? this : nullptr; }
  // Back to field 0; returns the new position (-1 when finished at once).
  int32_t reStart();
  // The current field; an empty field, or a finished cursor, gives null.
  String value();
  operator String() { return value(); }
  StrCursor &operator++();
  StrCursor &operator--();

 private:
  void findEnd();

  String text;
  String sep;
  int32_t fieldLen;  // length of the current field, -1 until known
  int32_t pos;       // start of the current field, -1 when finished
};
