// ObField: the transfer object of one field, chosen by the field's type class
// and storage type (BuildObField). Each class knows how many bytes of one
// element a transfer covers (ilength); the movement of values between the
// record buffer and the word stream is added on these classes by the record
// calls. A field record owns its ObField; the object only points back at it.
#pragma once

#include <cstdint>

struct s_field;

// Storage type of a type class and length (assertion failure for the
// classes 6 and 7 and for a number longer than 28 digits).
int16_t CalcItype(int32_t typeClass, int32_t length);
// Bytes of one element of a field of that storage type and length.
int32_t ItypeSize(int32_t itype, int32_t length);
// Bytes a field occupies in the record: its element size times dim (1 for a
// scalar).
int32_t FieldSize(const s_field &f);

class ObField {
 public:
  explicit ObField(s_field *f) : field(f) {}
  ObField(const ObField &o) = default;
  // Copies the field pointer; the object keeps its own class.
  ObField &operator=(const ObField &o) {
    field = o.field;
    return *this;
  }
  virtual ~ObField() = default;
  // Bytes of one element that a transfer of `requested` bytes covers.
  virtual int32_t ilength(int32_t requested) const = 0;

  s_field *field;
};

#define ZEL_OBFIELD_CLASS(Cls)                                  \
  class Cls : public ObField {                                  \
   public:                                                      \
    explicit Cls(s_field *f) : ObField(f) {}                    \
    int32_t ilength(int32_t requested) const override;          \
  };

ZEL_OBFIELD_CLASS(ObStringField)
ZEL_OBFIELD_CLASS(ObDateField)
ZEL_OBFIELD_CLASS(ObTimeField)
ZEL_OBFIELD_CLASS(ObBoolField)
ZEL_OBFIELD_CLASS(ObByteField)
ZEL_OBFIELD_CLASS(ObShortField)
ZEL_OBFIELD_CLASS(ObLongField)
ZEL_OBFIELD_CLASS(ObDoubleField)
ZEL_OBFIELD_CLASS(ObNumField)
ZEL_OBFIELD_CLASS(ObIntegerField)
ZEL_OBFIELD_CLASS(ObBinaryField)
ZEL_OBFIELD_CLASS(ObObjectField)

#undef ZEL_OBFIELD_CLASS

// The class for the field's type class and storage type (assertion failure
// for a class or storage type without one). The caller owns the result.
ObField *BuildObField(s_field *f);
