#include "arrays/boolarray.h"

#include <cstdlib>
#include <cstring>

#include "misc/assertion.h"

namespace {

constexpr int32_t kWordBits = 32;

int32_t wordsFor(int32_t n) { return static_cast<int32_t>((static_cast<int64_t>(n) + kWordBits - 1) / kWordBits); }

// Mask of the low n bits of a word, 0 <= n < 32.
uint32_t lowBits(int32_t n) { return (uint32_t{1} << n) - 1; }

// n zeroed words; NULL for n == 0 or when the storage cannot be had.
uint32_t *allocWords(int32_t n) {
  return n == 0 ? nullptr : static_cast<uint32_t *>(std::calloc(n, sizeof(uint32_t)));
}

}  // namespace

BoolArray::BoolArray(int32_t n) : bits_(nullptr), dim_(0) {
  int32_t dim = n < 0 ? 0 : n;
  bits_ = allocWords(wordsFor(dim));
  OB_ASSERT(dim == 0 || bits_ != nullptr);
  dim_ = dim;
}

BoolArray::BoolArray(const BoolArray &other) : bits_(allocWords(other.words())), dim_(other.dim_) {
  OB_ASSERT(dim_ == 0 || bits_ != nullptr);
  if (dim_ > 0) std::memcpy(bits_, other.bits_, sizeof(uint32_t) * words());
}

BoolArray &BoolArray::operator=(const BoolArray &other) {
  if (this == &other) return *this;
  uint32_t *bits = allocWords(other.words());
  OB_ASSERT(other.dim_ == 0 || bits != nullptr);
  if (other.dim_ > 0) std::memcpy(bits, other.bits_, sizeof(uint32_t) * other.words());
  std::free(bits_);
  bits_ = bits;
  dim_ = other.dim_;
  return *this;
}

BoolArray::~BoolArray() { std::free(bits_); }

int32_t BoolArray::words() const { return wordsFor(dim_); }

void BoolArray::clearTail() {
  if (dim_ % kWordBits != 0) bits_[dim_ / kWordBits] &= lowBits(dim_ % kWordBits);
}

int BoolArray::get(int32_t i) const {
  if (i < 0 || i >= dim_) return 0;
  return (bits_[i / kWordBits] >> (i % kWordBits)) & 1;
}

int BoolArray::set(int32_t i, int v) {
  if (i < 0 || i >= dim_) return 0;
  uint32_t bit = uint32_t{1} << (i % kWordBits);
  if (v != 0) {
    bits_[i / kWordBits] |= bit;
  } else {
    bits_[i / kWordBits] &= ~bit;
  }
  return v;
}

int32_t BoolArray::realloc(int32_t n) {
  int32_t dim = n < 0 ? 0 : n;
  int32_t oldWords = words();
  int32_t newWords = wordsFor(dim);
  if (newWords != oldWords) {
    uint32_t *bits = allocWords(newWords);
    if (newWords > 0 && bits == nullptr) return -1;
    int32_t kept = newWords < oldWords ? newWords : oldWords;
    if (kept > 0) std::memcpy(bits, bits_, sizeof(uint32_t) * kept);
    std::free(bits_);
    bits_ = bits;
  }
  dim_ = dim;
  // After a shrink the cut-off bits of the last word must not come back as
  // set when the array grows again.
  clearTail();
  return 0;
}

BoolArray BoolArray::operator&(const BoolArray &b) const {
  BoolArray result(*this);
  result &= b;
  return result;
}

BoolArray &BoolArray::operator&=(const BoolArray &b) {
  int32_t n = dim_ < b.dim_ ? dim_ : b.dim_;
  int32_t whole = n / kWordBits;
  for (int32_t w = 0; w < whole; ++w) bits_[w] &= b.bits_[w];
  // In a last, partial word only the shared bits are ANDed; the bits beyond
  // the shorter array keep this array's values.
  if (n % kWordBits != 0) bits_[whole] &= b.bits_[whole] | ~lowBits(n % kWordBits);
  return *this;
}

bool BoolArray::any() const {
  for (int32_t w = 0; w < words(); ++w) {
    if (bits_[w] != 0) return true;
  }
  return false;
}

bool BoolArray::intersects(const BoolArray &b) const {
  // The shorter array's tail bits are 0, so whole words suffice.
  int32_t shared = words() < b.words() ? words() : b.words();
  for (int32_t w = 0; w < shared; ++w) {
    if ((bits_[w] & b.bits_[w]) != 0) return true;
  }
  return false;
}

void BoolArray::setAll(bool v) {
  if (dim_ == 0) return;
  std::memset(bits_, v ? 0xFF : 0, sizeof(uint32_t) * words());
  clearTail();
}
