// The records of an inner table of a join in memory: images per range, in
// read order, and the rows of each range by the key of its leading
// equalities.
#include "engine/innerrows.h"

#include <cstring>

#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/tableaccess.h"
#include "itypes/num.h"

namespace {

// The value of a key's cell: a field read straight (what the expression
// of a field cell gives), anything else evaluated.
Value cellValue(const Node *cell) {
  if (cell->vtype == N_HANDLE) return fieldValue(cell->car.ival, 0);
  return Expression(const_cast<Node *>(cell)).eval(0);
}

// Per row kept: its index in the part's list and in a bucket, and the
// bookkeeping of the containers (an estimate, for the bound).
constexpr size_t ROW_OVERHEAD = 48;

}  // namespace

bool InnerRows::wholeInt(const Num &n, int32_t &value) {
  if (n.isZero()) {
    value = 0;
    return true;
  }
  if (!n) return false;  // the null and the maximum
  // Value = sign(exp) * sum(grp[i] * 10000^(|exp| - bias - i)).
  const int32_t e = n.exp < 0 ? -n.exp : n.exp;
  const int32_t top = e - NUM_EXP_BIAS;  // the power of 10000 of grp[0]
  const int32_t last = top - (n.len - 1);
  // A fraction, or a number of 10000^3 or more (past every int).
  if (last < 0 || top > 2) return false;
  int64_t v = 0;
  for (int32_t i = 0; i < n.len; ++i) v = v * 10000 + n.grp[i];
  for (int32_t i = 0; i < last; ++i) v *= 10000;
  // The ints' null and maximum stand for the Num's null and maximum.
  if (n.exp > 0 ? v >= INT32_MAX : v > INT32_MAX) return false;
  value = static_cast<int32_t>(n.exp < 0 ? -v : v);
  return true;
}

bool InnerRows::keyedType(int32_t type) {
  return type == VT_NUM || type == VT_FLOAT || type == VT_CHAR || type == VT_DATE || type == VT_TIME ||
         type == VT_BOOL || type == VT_INT;
}

bool InnerRows::appendKey(std::string &key, const Value &v) {
  if (v.isNull()) return false;
  switch (v.type()) {
    case VT_INT:
    case VT_NUM:
    case VT_FLOAT: {
      // Every number by its value, whatever its type and scale, as
      // Value::compare compares them: a whole number strictly inside the
      // int range by that int (no Num is made for an int), any other by the
      // key image of its Num, whose bytes are equal exactly when the
      // numbers are. The int 2147483647 is the Num's maximum, as compare
      // takes it, never equal to the number 2147483647.
      int32_t whole = 0;
      const bool isInt = v.type() == VT_INT;
      if (isInt ? v.integer() != INT32_MAX : wholeInt(v.num(), whole)) {
        const int32_t n = isInt ? v.integer() : whole;
        key += 'i';
        key.append(reinterpret_cast<const char *>(&n), sizeof n);
        return true;
      }
      const Num n = isInt ? Num(v.integer()) : v.num();
      char image[NUM_KEY_LENGTH];
      char *p = image;
      n.store(p);
      key += 'n';
      key.append(image, sizeof image);
      return true;
    }
    case VT_CHAR: {
      // Texts compare byte for byte (StrCmp); the length ends the key part.
      const char *t = v.text();
      const uint32_t n = static_cast<uint32_t>(std::strlen(t));
      key += 'c';
      key.append(reinterpret_cast<const char *>(&n), sizeof n);
      key.append(t, n);
      return true;
    }
    case VT_DATE:
    case VT_TIME:
    case VT_BOOL: {
      const int32_t n = v.type() == VT_DATE ? v.date() : v.type() == VT_TIME ? v.time() : v.boolean();
      key += v.type() == VT_DATE ? 'd' : v.type() == VT_TIME ? 't' : 'b';
      key.append(reinterpret_cast<const char *>(&n), sizeof n);
      return true;
    }
    default: return false;
  }
}

void InnerRows::addPart(std::vector<const Node *> fields, std::vector<const Node *> values) {
  Part p;
  p.fields = std::move(fields);
  p.values = std::move(values);
  parts_.push_back(std::move(p));
  bytes_ += sizeof(Part);
}

void InnerRows::addRow(const char *buffer) {
  Part &p = parts_.back();
  const uint32_t row = static_cast<uint32_t>(images_.size() / recordBytes_);
  images_.insert(images_.end(), buffer, buffer + recordBytes_);
  p.rows.push_back(row);
  bytes_ += recordBytes_ + ROW_OVERHEAD;
  if (p.fields.empty()) return;
  // The row's key from the record in the buffer, read as the condition
  // reads it; the caller's error text stays as it was.
  const ErrorSlot saved = currentErrorSlot();
  std::string &key = key_;
  key.clear();
  bool keyed = true;
  for (const Node *f : p.fields) {
    const Value v = cellValue(f);
    if (v.type() == VT_UNSET) {
      // A field that cannot be read as a key: no hash for this part.
      currentErrorSlot() = saved;
      p.fields.clear();
      p.values.clear();
      p.buckets.clear();
      return;
    }
    if (!appendKey(key, v)) {
      keyed = false;  // a null is never equal: in no bucket
      break;
    }
  }
  if (!keyed) return;
  bytes_ += key.size();
  p.buckets.add(key, row);
}

size_t InnerRows::select(size_t i) {
  static const std::vector<uint32_t> none;
  Part &p = parts_[i];
  nextRow_ = 0;
  chosen_ = &p.rows;
  hashed_ = false;
  if (p.fields.empty() || p.rows.empty()) return 0;
  const ErrorSlot saved = currentErrorSlot();
  std::string &key = key_;
  key.clear();
  for (const Node *v : p.values) {
    const Value value = cellValue(v);
    if (value.type() == VT_UNSET) {
      // The value fails: every row is tested, and the test reports it as
      // the nested loop does.
      currentErrorSlot() = saved;
      return 0;
    }
    if (!appendKey(key, value)) {
      chosen_ = &none;
      return p.rows.size();
    }
  }
  const std::vector<uint32_t> *found = p.buckets.find(key);
  chosen_ = found != nullptr ? found : &none;
  hashed_ = true;
  return p.rows.size() - chosen_->size();
}

bool InnerRows::next(char *buffer) {
  if (chosen_ == nullptr || nextRow_ >= chosen_->size()) return false;
  const size_t row = (*chosen_)[nextRow_++];
  std::memcpy(buffer, images_.data() + row * recordBytes_, recordBytes_);
  return true;
}
