// The system's byte encodings of stored data: fixed-width integers, doubles,
// bytes and Strings in memory buffers and on C FILEs. Every stored integer is
// big-endian; the key form stInt/ldInt on buffers also inverts the sign bit so
// that the bytes sort as unsigned in the order of the signed values.
// The caller owns every buffer and FILE; nothing here allocates except
// ldString, which builds the String it returns.
#pragma once

#include <cstdint>
#include <cstdio>

class String;

// Memory buffers.
//
// | function        | bytes | encoding                                      |
// |-----------------|-------|-----------------------------------------------|
// | stlong / ldlong | 4     | big-endian two's complement                   |
// | stshort/ldshort | 2     | big-endian, the low 16 bits of v; ldshort     |
// |                 |       | signed (cast to uint16_t for the unsigned)    |
// | stInt / ldInt   | 4     | big-endian, sign bit inverted; both advance p |
// | stdbl / lddbl   | 8     | the double's bytes in host order              |
// Inline: the record and key forms read and write them per field.
inline void stlong(int32_t v, void *p) {
  const uint32_t u = static_cast<uint32_t>(v);
  unsigned char *b = static_cast<unsigned char *>(p);
  b[0] = static_cast<unsigned char>(u >> 24);
  b[1] = static_cast<unsigned char>(u >> 16);
  b[2] = static_cast<unsigned char>(u >> 8);
  b[3] = static_cast<unsigned char>(u);
}
inline int32_t ldlong(const void *p) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                              (uint32_t{b[2]} << 8) | uint32_t{b[3]});
}
inline void stshort(int32_t v, void *p) {
  unsigned char *b = static_cast<unsigned char *>(p);
  b[0] = static_cast<unsigned char>((static_cast<uint32_t>(v) >> 8) & 0xFF);
  b[1] = static_cast<unsigned char>(static_cast<uint32_t>(v) & 0xFF);
}
inline int16_t ldshort(const void *p) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  return static_cast<int16_t>(static_cast<uint16_t>(b[0] << 8 | b[1]));
}
void stInt(int32_t v, char *&p);
int32_t ldInt(const char *&p);
void stdbl(double v, void *p);
double lddbl(const void *p);

// FILEs, at the file position. A store gives 0, or -1 when the FILE refused
// a byte. A load that meets the end of the file or a read error gives 0 (false,
// null for ldString); the FILE's feof/ferror tell which.
//
// | function                | bytes | encoding                                 |
// |-------------------------|-------|------------------------------------------|
// | stInt / ldInt           | 4     | big-endian two's complement (no inversion)|
// | stShort / ldShort       | 2     | big-endian, signed                       |
// | stUnShort / ldUnShort   | 2     | big-endian, unsigned                     |
// | stChar / ldChar         | 1     | signed byte                              |
// | stByte / ldByte         | 1     | signed byte                              |
// | stUnByte / ldUnByte     | 1     | unsigned byte                            |
// | stBool / ldBool         | 1     | 0 or 1 written; any nonzero reads true   |
// | stString / ldString     | 2 + n | u16 big-endian length: 0 null, 0xFFFF    |
// |                         |       | high value (no bytes follow either),     |
// |                         |       | else n and the n characters              |
int stInt(FILE *f, int32_t v);
int32_t ldInt(FILE *f);
int stShort(FILE *f, int16_t v);
int16_t ldShort(FILE *f);
int stUnShort(FILE *f, uint16_t v);
uint16_t ldUnShort(FILE *f);
int stChar(FILE *f, int8_t v);
int8_t ldChar(FILE *f);
int stByte(FILE *f, int8_t v);
int8_t ldByte(FILE *f);
int stUnByte(FILE *f, uint8_t v);
uint8_t ldUnByte(FILE *f);
int stBool(FILE *f, bool v);
bool ldBool(FILE *f);

// The String FILE form keeps texts of at most 65,534 characters: the length
// 0xFFFF is the high value. A text of 65,535 characters is therefore written
// as the high value alone (no characters), so that the file stays readable
// record by record; stStringLength counts it as 2.
int stString(FILE *f, const String &s);
String ldString(FILE *f);
int32_t stStringLength(const String &s);
