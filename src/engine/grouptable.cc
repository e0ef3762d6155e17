#include "engine/grouptable.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "misc/byteenc.h"

namespace {

// Storage types of the record buffer (the library's numbering).
constexpr int32_t kChar = 0, kByte = 1, kShort = 2, kLong = 3, kDouble = 4, kDate = 5, kTime = 6, kNum = 8,
                  kObject = 10;

}  // namespace

int64_t GroupMemoryBound() {
  const char *text = std::getenv(kGroupMemoryVariable);
  if (text == nullptr || *text == '\0') return kDefaultGroupMemory;
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return kDefaultGroupMemory;
  return static_cast<int64_t>(v);
}

bool KeyImageType(int32_t itype) {
  switch (itype) {
    case kChar:
    case kByte:
    case kShort:
    case kLong:
    case kDouble:
    case kDate:
    case kTime:
    case kNum:
    case kObject: return true;
    default: return false;
  }
}

void AppendKeyImage(std::string &image, const char *place, int32_t itype, int32_t width, bool descending) {
  const size_t start = image.size();
  image.resize(start + static_cast<size_t>(width), '\0');
  char *o = image.data() + start;
  switch (itype) {
    case kChar: std::memcpy(o, place, strnlen(place, static_cast<size_t>(width))); break;
    case kByte:
    case kShort:
    case kLong:
    case kDate:
      std::memcpy(o, place, static_cast<size_t>(width));
      o[0] = static_cast<char>(o[0] ^ 0x80);
      break;
    case kDouble: {
      double d = lddbl(place);
      if (d == 0.0) d = 0.0;
      uint64_t bits = 0;
      std::memcpy(&bits, &d, 8);
      bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
      stlong(static_cast<int32_t>(bits >> 32), o);
      stlong(static_cast<int32_t>(bits), o + 4);
      break;
    }
    default: std::memcpy(o, place, static_cast<size_t>(width)); break;
  }
  if (descending)
    for (size_t i = start; i < image.size(); ++i) image[i] = static_cast<char>(~image[i]);
}

GroupTable::Group &GroupTable::find(const std::string &key, bool *created) {
  auto it = byKey_.find(key);
  *created = it == byKey_.end();
  if (!*created) return *it->second;
  Group &g = groups_.emplace_back();
  g.key = key;
  byKey_.emplace(key, &g);
  return g;
}

bool GroupTable::charge(int64_t bytes) {
  bytes_ += bytes;
  return bytes_ <= bound_;
}

void GroupTable::sort() {
  order_.clear();
  order_.reserve(groups_.size());
  for (Group &g : groups_) order_.push_back(&g);
  // std::string compares as unsigned bytes, as memcmp does.
  std::sort(order_.begin(), order_.end(), [](const Group *a, const Group *b) { return a->key < b->key; });
}
