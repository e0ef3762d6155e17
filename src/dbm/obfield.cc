/*
 * Derives a field's storage type from its type class and length, its byte size from the storage
 * type, and its transfer object from both. The storage type has to be set in the field before
 * FieldSize or BuildObField is called, because both read it from there.
 */
#include "dbm/obfield.h"

#include <algorithm>

#include "dbm/dbrecords.h"
#include "misc/assertion.h"

// Number lengths are decimal digits, and each limit is what the storage holds: 99 fits one byte,
// 9999 two, nine digits four, and fifteen digits a double without loss. Lengths 16 to 28 take the
// 16-byte form.
int16_t CalcItype(int32_t typeClass, int32_t length) {
  switch (typeClass) {
    case 0:
      if (length <= 2) return 1;
      if (length <= 4) return 2;
      if (length <= 9) return 3;
      if (length <= 15) return 4;
      OB_ASSERT_TEXT(length <= 28, "len <= 28");
      return 8;
    case 1: return 0;
    case 2: return 5;
    case 3: return 6;
    case 4: return 4;
    case 5: return 1;
    case 8: return 10;
    case 9: return 9;
    case 10: return 3;
    default: OB_ASSERT_TEXT(false, "valid type class"); return 0;
  }
}

int32_t ItypeSize(int32_t itype, int32_t length) {
  switch (itype) {
    // One byte more than the length leaves room for the terminating zero, so length 10 takes 11
    // bytes.
    case 0: return length + 1;
    case 1: return 1;
    case 2: case 5: case 6: return 2;
    case 3: return 4;
    case 4: case 7: case 10: return 8;
    case 8: return 16;
    case 9: return 12;
    default: OB_ASSERT_TEXT(false, "valid storage type"); return 0;
  }
}

int32_t FieldSize(const s_field &f) {
  return ItypeSize(f.d.f_itype, f.length) * (f.d.dim == 0 ? 1 : f.d.dim);
}

// Only strings look at the requested size; the other classes move whole elements, so a request for
// 3 bytes of a long still covers 4.
int32_t ObStringField::ilength(int32_t requested) const { return std::min<int32_t>(requested, field->length); }
int32_t ObDateField::ilength(int32_t) const { return 2; }
int32_t ObTimeField::ilength(int32_t) const { return 2; }
int32_t ObBoolField::ilength(int32_t) const { return 1; }
int32_t ObByteField::ilength(int32_t) const { return 1; }
int32_t ObShortField::ilength(int32_t) const { return 2; }
int32_t ObLongField::ilength(int32_t) const { return 4; }
int32_t ObDoubleField::ilength(int32_t) const { return 8; }
int32_t ObNumField::ilength(int32_t) const { return 16; }
int32_t ObIntegerField::ilength(int32_t) const { return 4; }
int32_t ObBinaryField::ilength(int32_t) const { return 12; }
int32_t ObObjectField::ilength(int32_t) const { return 8; }

ObField *BuildObField(s_field *f) {
  // The type class decides first, because storage types are shared: classes 0 and 5 can both have
  // storage type 1 but need ObByteField and ObBoolField.
  switch (f->type) {
    case 0:
    case 4:
      switch (f->d.f_itype) {
        case 1: return new ObByteField(f);
        case 2: return new ObShortField(f);
        case 3: return new ObLongField(f);
        case 4: case 7: return new ObDoubleField(f);
        case 8: return new ObNumField(f);
        default: OB_ASSERT_TEXT(false, "valid number storage type"); return nullptr;
      }
    case 1: return new ObStringField(f);
    case 2: return new ObDateField(f);
    case 3: return new ObTimeField(f);
    case 5: return new ObBoolField(f);
    case 8: return new ObObjectField(f);
    case 9: return new ObBinaryField(f);
    case 10: return new ObIntegerField(f);
    default: OB_ASSERT_TEXT(false, "valid type class"); return nullptr;
  }
}
