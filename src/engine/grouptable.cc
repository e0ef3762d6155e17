/*
 * Turns field values into byte strings whose plain comparison gives index order, and keeps one
 * group per distinct string. find() hashes a key into an array of slots that point at groups held
 * in a deque. sort() fills a separate pointer list that at() reads, so a group made after sort()
 * is out of at()'s reach until the next sort().
 */
#include "engine/grouptable.h"

#include <algorithm>
#include <cstring>

#include "dbm/dbm.h"
#include "engine/rowbuckets.h"
#include "engine/stsupport.h"
#include "engine/tableaccess.h"
#include "ob3cpp/keyorder.h"
#include "ob3cpp/obfield.h"
#include "ob3cpp/storagetype.h"

int64_t GroupMemoryBound() { return ByteSetting(kGroupMemoryVariable, kDefaultGroupMemory); }

bool KeyImageType(int32_t itype) {
  switch (itype) {
    case itype::kChar:
    case itype::kByte:
    case itype::kShort:
    case itype::kLong:
    case itype::kDouble:
    case itype::kDate:
    case itype::kTime:
    case itype::kNum:
    case itype::kObject: return true;
    default: return false;
  }
}

void AppendKeyImage(std::string &image, const char *place, int32_t itype, int32_t width, bool descending) {
  const size_t start = image.size();
  image.resize(start + static_cast<size_t>(width), '\0');
  KeyPartImage(itype, place, width, image.data() + start);
  // Only this part's bytes are inverted, so earlier parts keep their direction: 01 becomes FE and
  // 02 becomes FD, which puts 02 first.
  if (descending)
    for (size_t i = start; i < image.size(); ++i) image[i] = static_cast<char>(~image[i]);
}

bool KeyImagePartOf(int32_t field, bool descending, KeyImagePart &part) {
  const std::optional<FieldInfo> f = fieldInfo(field);
  if (!f || f->dim > 1 || !KeyImageType(f->itype)) return false;
  part.offset = f->offset;
  part.itype = f->itype;
  part.width = f->itype == itype::kChar ? f->length : ItypeSize(f->itype, f->length);
  part.descending = descending;
  return true;
}

void AppendKeyImage(std::string &image, const char *record, const std::vector<KeyImagePart> &parts) {
  for (const KeyImagePart &p : parts) AppendKeyImage(image, record + p.offset, p.itype, p.width, p.descending);
}

GroupTable::Group &GroupTable::find(const std::string &key, bool *created) {
  if (slots_.empty()) slots_.resize(64);
  const uint64_t hash = KeyHash(key);
  const size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  // The probe ends because at least half of the slots are empty.
  for (; slots_[i].group != nullptr; i = (i + 1) & mask) {
    if (slots_[i].hash == hash && slots_[i].group->key == key) {
      *created = false;
      return *slots_[i].group;
    }
  }
  *created = true;
  // A deque does not move its elements when it grows at the end, so slot pointers and references
  // handed out earlier stay valid.
  Group &g = groups_.emplace_back();
  g.key = key;
  slots_[i] = Slot{hash, &g};
  // With 64 slots the 33rd group doubles the table, since 66 > 64.
  if (2 * groups_.size() > slots_.size()) grow();
  return g;
}

void GroupTable::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  // The keys are already distinct, so each slot goes to the first free place by its stored hash,
  // with no key compared.
  for (const Slot &s : old) {
    if (s.group == nullptr) continue;
    size_t i = static_cast<size_t>(s.hash) & mask;
    while (slots_[i].group != nullptr) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

bool GroupTable::charge(int64_t bytes) {
  // The bytes stay counted even when the answer is false.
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
