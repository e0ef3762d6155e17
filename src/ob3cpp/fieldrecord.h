// The field record (s_field): what the database access library knows of one
// field of a table (names, storage type, place in the record buffer,
// expressions, in-check) and the transfer object that moves its values. It
// lies beside the field transfer classes, which read it, so that the
// database server, which converts field values with those classes, never
// reaches into the library's other records. A field owns its expressions,
// in-check and transfer object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "expr/expr.h"
#include "expr/incheck.h"
#include "itypes/objectid.h"
#include "itypes/string.h"
#include "ob3cpp/storagetype.h"

class ObField;

// Field flags (library form).
constexpr int16_t FLD_NOT_NULL = 1;
constexpr int16_t FLD_COMPILE_MASK = 2;
constexpr int16_t FLD_CHECK_DIGIT = 4;
constexpr int16_t FLD_CD_DASH = 8;
constexpr int16_t FLD_CD_SLASH = 0x10;
constexpr int16_t FLD_CSTAMP = 0x40;
constexpr int16_t FLD_MSTAMP = 0x80;
constexpr int16_t FLD_KEY_STAMP = 0x100;
constexpr int16_t FLD_STAMPS = FLD_CSTAMP | FLD_MSTAMP | FLD_KEY_STAMP;

struct s_field {
  String name;   // lower case; null for the fields of an unnamed table
  String descr;
  struct {
    int16_t dim = 0;  // elements of an array; 0 for a scalar
    int16_t f_itype = 0;
  } d;
  // Byte offset in the record buffer: a record runs to 65,535 bytes, so an
  // offset takes the whole 16 bits (a signed one would point before the
  // buffer from 32 KB on).
  uint16_t offset = 0;
  int16_t type = 0;    // type class
  int16_t attrib = 0;  // the creator's word, passed through
  int16_t flags = 0;
  int16_t length = 0;
  uint8_t ndec = 0;
  String mask;
  std::vector<char> storedCheck;  // stored forms; empty when none
  std::vector<char> storedInCheck;
  std::vector<char> storedDeflt;
  String defaultText;  // the default's text until the table is sent
  String inListText;
  std::vector<char> compiledMask;  // template, NUL, attribute list, NUL
  std::unique_ptr<Expr> check;
  std::unique_ptr<Expr> deflt;
  std::unique_ptr<InCheck> inCheck;
  String collate;
  std::unique_ptr<ObField> fld;
  ObjectId objRef;

  s_field();
  ~s_field();
  s_field(const s_field &) = delete;
  s_field &operator=(const s_field &) = delete;
};
