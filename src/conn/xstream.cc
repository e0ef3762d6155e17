/*
 * Reads and writes share one position over a memory buffer whose valid bytes end at length_, which
 * never exceeds capacity_. Bytes are stored by putc alone, which calls grow once the position
 * reaches the capacity; fwrite goes through it byte by byte. A successful read sets lastReadOk_,
 * which ungetc requires, while putc, a failed read and ungetc itself clear it.
 */
#include "conn/xstream.h"

#include <cstdlib>
#include <cstring>

#include "misc/assertion.h"

X_Stream::X_Stream(int32_t capacity, char *data, int32_t length)
    : position_(0),
      capacity_(capacity == -1 ? defaultCapacity : capacity),
      length_(length),
      data_(data),
      lastReadOk_(false),
      owned_(false) {
  OB_PRECOND(capacity_ >= 0 && length_ >= 0);
  if (data_ == ownBuffer) {
    // An empty own buffer is still a real allocation, so data() is never -1.
    data_ = static_cast<char *>(std::malloc(capacity_ > 0 ? capacity_ : 1));
    OB_ASSERT(data_ != nullptr);
    owned_ = true;
    length_ = 0;
  }
  OB_PRECOND(length_ <= capacity_);
}

X_Stream::~X_Stream() {
  if (owned_) std::free(data_);
}

// Adds growStep bytes, keeping the content. A caller's buffer is copied, never
// resized or freed; the copy is the stream's own.
bool X_Stream::grow() {
  // The sum is taken in 64 bits, so a capacity near INT32_MAX is refused below instead of
  // overflowing.
  int64_t wanted = int64_t(capacity_) + growStep;
  if (wanted > INT32_MAX) return false;
  char *bigger;
  if (owned_) {
    bigger = static_cast<char *>(std::realloc(data_, size_t(wanted)));
    // A failed realloc leaves the old block valid, so the stream stays usable.
    if (bigger == nullptr) return false;
  } else {
    bigger = static_cast<char *>(std::malloc(size_t(wanted)));
    if (bigger == nullptr) return false;
    if (length_ > 0) std::memcpy(bigger, data_, size_t(length_));
  }
  data_ = bigger;
  capacity_ = int32_t(wanted);
  owned_ = true;
  return true;
}

int X_Stream::putc(int c) {
  lastReadOk_ = false;
  if (position_ >= capacity_ && !grow()) return -1;
  data_[position_] = char(c);
  // Only a write at the end lengthens the content; an overwrite after rewind keeps the length.
  if (position_ == length_) ++length_;
  ++position_;
  return c;
}

int32_t X_Stream::fwrite(const void *src, int32_t size, int32_t count) {
  int64_t total = int64_t(size) * count;
  const unsigned char *bytes = static_cast<const unsigned char *>(src);
  // The bytes are unsigned because a signed 0xFF would come back from putc as -1 and look like a
  // failure.
  int32_t written = 0;
  while (written < total && putc(bytes[written]) >= 0) ++written;
  return written;
}

int X_Stream::getc() {
  lastReadOk_ = false;
  if (position_ >= length_) return -1;
  lastReadOk_ = true;
  return static_cast<unsigned char>(data_[position_++]);
}

int32_t X_Stream::fread(void *dst, int32_t size, int32_t count) {
  lastReadOk_ = false;
  if (position_ >= length_) return -1;
  lastReadOk_ = true;
  int64_t wanted = int64_t(size) * count;
  // Asking for 8 bytes with 2 left copies 2.
  int32_t n = wanted < length_ - position_ ? int32_t(wanted) : length_ - position_;
  if (n <= 0) return 0;
  std::memcpy(dst, data_ + position_, size_t(n));
  position_ += n;
  return n;
}

int X_Stream::ungetc(int c) {
  if (!lastReadOk_) return -1;
  lastReadOk_ = false;
  if (static_cast<unsigned char>(data_[position_ - 1]) != c) return -1;
  --position_;
  return c;
}
