#include "engine/grouptable.h"

#include <algorithm>
#include <cstring>

#include "dbm/dbm.h"
#include "dbm/dbrecords.h"
#include "engine/stsupport.h"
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
  if (descending)
    for (size_t i = start; i < image.size(); ++i) image[i] = static_cast<char>(~image[i]);
}

bool KeyImagePartOf(int32_t field, bool descending, KeyImagePart &part) {
  const s_field *f = _GetFldPtr(field);
  if (f == nullptr || f->d.dim > 1 || !KeyImageType(f->d.f_itype)) return false;
  part.offset = f->offset;
  part.itype = f->d.f_itype;
  part.width = f->d.f_itype == itype::kChar ? f->length : ItypeSize(f->d.f_itype, f->length);
  part.descending = descending;
  return true;
}

void AppendKeyImage(std::string &image, const char *record, const std::vector<KeyImagePart> &parts) {
  for (const KeyImagePart &p : parts) AppendKeyImage(image, record + p.offset, p.itype, p.width, p.descending);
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
