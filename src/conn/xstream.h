// X_Stream: a byte stream over a memory buffer, read and written by the
// block-sorting compressor. It either owns its buffer (and frees it when
// destroyed) or works on a caller's buffer, which it never frees: when a write
// outgrows a caller's buffer the stream switches to a larger copy of its own.
#pragma once

#include <cstdint>

class X_Stream {
 public:
  // Passing this as the data pointer makes the stream allocate its buffer.
  inline static char *const ownBuffer = reinterpret_cast<char *>(-1);
  static constexpr int32_t defaultCapacity = 512;  // used for a capacity of -1
  static constexpr int32_t growStep = 512;         // a full buffer grows by this

  // Starts at position 0 with `length` valid bytes of `data` (`capacity`
  // bytes allocated). With `ownBuffer` the stream allocates `capacity` bytes.
  X_Stream(int32_t capacity, char *data, int32_t length);
  ~X_Stream();
  X_Stream(const X_Stream &) = delete;
  X_Stream &operator=(const X_Stream &) = delete;

  // Writes the low byte of c at the position and returns c; -1 when the
  // buffer would have to grow and cannot (nothing is written then).
  int putc(int c);
  // putc of size x count bytes; returns the number of bytes written.
  int32_t fwrite(const void *src, int32_t size, int32_t count);
  // The next byte (0 to 255), or -1 at the end.
  int getc();
  // Copies up to size x count bytes; returns their number, or -1 at the end.
  int32_t fread(void *dst, int32_t size, int32_t count);
  // Steps back over c right after a successful read whose last byte was c;
  // returns c, or -1 (position unchanged) otherwise.
  int ungetc(int c);

  // Back to position 0, keeping the content (to read it again).
  void rewind() { position_ = 0; lastReadOk_ = false; }
  // Back to an empty stream, keeping the buffer (to write it again).
  void clear() { position_ = 0; length_ = 0; lastReadOk_ = false; }
  // Gives up ownership of the buffer: it belongs to the caller from then on
  // (allocated with malloc; free it with free()) and is returned.
  char *release() { owned_ = false; return data_; }

  int32_t position() const { return position_; }
  int32_t capacity() const { return capacity_; }
  int32_t length() const { return length_; }
  char *data() const { return data_; }
  bool lastReadOk() const { return lastReadOk_; }
  bool owned() const { return owned_; }

 private:
  bool grow();

  int32_t position_;
  int32_t capacity_;
  int32_t length_;
  char *data_;
  bool lastReadOk_;
  bool owned_;
};
