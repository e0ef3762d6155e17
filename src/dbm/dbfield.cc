#include "dbm/dbfield.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "basic/chandlers.h"
#include "basic/cmsg.h"
#include "basic/conv.h"
#include "basic/gnrange.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "dbm/obfield.h"
#include "expr/anyvalue.h"
#include "itypes/num.h"
#include "misc/byteenc.h"
#include "misc/handlers.h"

namespace {

// "name(table_field)" as the conversion handler and the fatal path show it.
const char *callText(const char *name, const s_table *tp, const s_field *f) {
  static char text[80];
  snprintf(text, sizeof text, "%s(%s_%s)\n", name, tp == nullptr ? "" : toCharPtr(tp->name),
           f == nullptr ? "" : toCharPtr(f->name));
  return text;
}

void convError(const char *name, const s_table *tp, const s_field *f, const char *key) {
  _ConvHandler(callText(name, tp, f), __DbErrmsg(key));
}

bool takesIntegers(const s_field *f) {
  return f->type == 0 || f->type == 4 || f->type == 5 || f->type == 9 || f->type == 10;
}

void st16(int32_t v, char *place) {
  place[0] = static_cast<char>((v >> 8) & 0xff);
  place[1] = static_cast<char>(v & 0xff);
}

// The field of a key part (the shared "self" record for the record number).
s_field *partField(const s_index *ix, const s_index_field &p) {
  return (p.field & 0xff) == 0 ? _GetSelfField() : ix->table->field((p.field & 0xff) - 1);
}

void setKeyText(char *at, const char *text, int32_t len) {
  if (isHighText(text)) {
    memset(at, 0xff, static_cast<size_t>(len));
  } else if (text == nullptr) {
    memset(at, 0, static_cast<size_t>(len));
  } else {
    strncpy(at, text, static_cast<size_t>(len));
  }
  at[len] = '\0';
}

}  // namespace

char *_GetFldBuff(char *record, const s_field *f, const s_table *tp, int32_t row, const char *name) {
  if (record == nullptr) return nullptr;
  if (f->d.dim == 0) return record + f->offset;
  if (row < 0 || row >= f->d.dim) {
    error(String("%s : Row %d Out of range"), callText(name, tp, f), row);
    row = 0;
  }
  return record + f->offset + row * ItypeSize(f->d.f_itype, f->length);
}

bool IsNull(int32_t field, int32_t row) {
  s_table *tp = nullptr;
  const s_field *f = _XGetFldPtr(field, tp);
  if (f == nullptr) return true;
  const char *place = _GetFldBuff(_GetTabBuff(field), f, tp, row, "IsNull");
  return place == nullptr || _IsNull(place, f->d.f_itype, f->length);
}

int32_t FldRows(int32_t field) {
  const s_field *f = _GetFldPtr(field);
  return f == nullptr ? 0 : f->d.dim;
}

void SetLFld(int32_t field, int32_t v, int32_t row) {
  s_table *tp = nullptr;
  const s_field *f = _XGetFldPtr(field, tp);
  if (f == nullptr || _IsStampField(*f)) return;
  char *place = _GetFldBuff(_GetTabBuff(field), f, tp, row, "SetLFld");
  if (place == nullptr) return;
  if (!takesIntegers(f)) {
    convError("SetLFld", tp, f, "IO_NOT_NUMERIC");
    return;
  }
  // A field's digits bound the value (the integer class holds any long).
  if (f->type != 10 && f->type != 5 && f->type != 9 && _outOfRange(v, f->length)) {
    convError("SetLFld", tp, f, "IO_OUT_OF_RANGE_L");
    return;
  }
  switch (f->d.f_itype) {
    case 1: place[0] = static_cast<char>(v); break;
    case 2:
      place[0] = static_cast<char>((v >> 8) & 0xff);
      place[1] = static_cast<char>(v & 0xff);
      break;
    case 3: case 9: stlong(v, place); break;
    case 4: stdbl(static_cast<double>(v), place); break;
    case 8: {
      Num n;
      LToNum(v, &n);
      if (f->ndec != 0 && !!n) NumShift(&n, -f->ndec);
      stnum(&n, place);
      break;
    }
    default: break;
  }
}

int32_t LFld(int32_t field, int32_t row) {
  s_table *tp = nullptr;
  const s_field *f = _XGetFldPtr(field, tp);
  if (f == nullptr) return INT32_MIN;
  const char *place = _GetFldBuff(_GetTabBuff(field), f, tp, row, "LFld");
  if (place == nullptr) return INT32_MIN;
  switch (f->d.f_itype) {
    case 1: return static_cast<int8_t>(place[0]) == -128 ? INT32_MIN : static_cast<int8_t>(place[0]);
    case 2: {
      const int16_t s = static_cast<int16_t>((static_cast<uint8_t>(place[0]) << 8) | static_cast<uint8_t>(place[1]));
      return s == -32768 ? INT32_MIN : s;
    }
    case 3: case 9: return ldlong(place);
    default:
      convError("LFld", tp, f, "IO_NOT_LONG");
      return INT32_MIN;
  }
}

int32_t _setKeyFld(int32_t handle, const s_index *ix, int32_t part, char *image, const AnyValue &value,
                   const char *name) {
  (void)handle;
  if (part < 0 || part >= static_cast<int32_t>(ix->fields.size())) return -1;
  const s_index_field &p = ix->fields[static_cast<size_t>(part)];
  const s_field *f = partField(ix, p);
  char *at = image + p.offset;
  switch (p.itype) {
    case 0: {
      const char *text = toCharPtr(value);
      if (value.isString() && string(value).length() == String::HIGH_LENGTH) text = C_HIGH_TEXT;
      setKeyText(at, value.isNull() && !isHighText(text) ? nullptr : text, p.len);
      break;
    }
    case 1: case 2: case 3: {
      const int32_t v = toInt(value);
      if (_outOfRange(v, f->length)) {
        convError(name, ix->table, f, "IO_OUT_OF_RANGE_D");
        return -1;
      }
      if (p.itype == 1) at[0] = static_cast<char>(LtoB(v));
      if (p.itype == 2) st16(LtoI(v), at);
      if (p.itype == 3) stlong(v, at);
      break;
    }
    case 4: {
      const Num n = toNum(value);
      stdbl(NumToF(&n), at);
      break;
    }
    case 5: st16(DateFromWire(toInt(value)), at); break;
    case 6: st16(TimeFromWire(toInt(value)), at); break;
    case 8: {
      const Num n = toNum(value);
      stnum(&n, at);
      break;
    }
    case 10: {
      DbObject o{};
      if ((p.field & 0xff) == 0 && value.getType() != AnyValue::OBJECT_TAG) {
        // The record-number part: a number is the record number itself.
        o = DbObject{ix->table->classId, toInt(value)};
      } else {
        const ObjectId id = toObjectId(value);
        o = DbObject{static_cast<int32_t>(id.classId()), static_cast<int32_t>(id.instId())};
      }
      stDbObj(p.field, o, at);
      break;
    }
    default: break;  // 7 and 9 take nothing
  }
  return 0;
}
