// Records and keys: the layout of a table's record buffer (the 32-byte
// prefix, the fields, the record id after them), the key images built from
// it, and the record requests that move records and keys between the
// buffer and the database server. Field values travel through each field's
// ObField.
#pragma once

#include <cstdint>
#include <vector>

#include "dbm/dbrecords.h"
#include "itypes/dbobject.h"
#include "ob3cpp/obfield.h"

class Connection;

// A record stamp as the record buffer holds it (host order).
struct time_stamp {
  uint32_t time;  // seconds of the day / 2 + 1; 0 null, 43200 high
  int32_t date;   // the 16-bit day number (-32768 null, 32766 high)
  uint16_t seq;   // sequence within the second
  uint16_t uid;   // the user id
};
static_assert(sizeof(time_stamp) == 12, "a stamp is 12 bytes in every build");

// The first 32 bytes of a record buffer (host order).
struct record_prefix {
  int32_t classId;
  int32_t recno;
  time_stamp created;
  time_stamp modified;
};
static_assert(sizeof(record_prefix) == DB_PREFIX_LEN, "the record prefix is 32 bytes in every build");

// One item of UpdateRecord: field handle, operation 0 set, 1 add,
// 2 subtract, 3 multiply, 4 divide, 5 copy the field `source`; for an array
// field the first and last element; the value by the field's class (the
// number classes `num` or, by storage type, `l`/`d`; character `text`; date,
// time and integer `l`). A list ends with an item whose field is 0.
struct UpdateItem {
  int32_t field = 0;
  int32_t op = 0;
  int32_t source = 0;
  int32_t first = 0, last = 0;
  int32_t l = 0;
  double d = 0;
  const char *num = nullptr;  // a 16-byte NUM image (storage type 8)
  const char *text = nullptr;
};

using DbHandler = int32_t (*)(int32_t table, const char *key, const char *text);

// ---- stamps and the prefix ----
void SendTimeStamp(Connection &c, const time_stamp &ts, bool nullAsZero);
void ReceiveTimeStamp(Connection &c, time_stamp &ts);
// A stamp from its two wire words (ReceiveTimeStamp's conversion).
time_stamp TimeStampFromWire(int32_t t, int32_t seqUid);
time_stamp CTimeStamp(int32_t table);
time_stamp MTimeStamp(int32_t table);
time_stamp TableTimeStamp(int32_t table);
// The download stamps are not part of this system: either call is an
// assertion failure.
time_stamp GetDownLoadTS();
void SetDownLoadTS(const time_stamp &ts);
char *_GetRecordPrefix(int32_t table);
int32_t ConvertFlags(int16_t mode, int32_t flags);

// ---- records ----
int32_t FindRecord(int32_t index, int16_t mode, int16_t n = 0);
int32_t _FindKey(int32_t index, int16_t mode, int16_t n);
int32_t GetRecord(int32_t index, int16_t mode, int32_t flags, int32_t value = 0);
void FreeRecord(int32_t index, int16_t mode, int32_t value = 0);
int32_t AddRecord(int32_t table);
int32_t AddRecordTS(int32_t table, const time_stamp &created, const time_stamp &modified);
int32_t AddRecordTest(int32_t table);
// AddRecord of a record that the caller has just checked in full but for
// the unique step (_CheckRecord with uniqueStep false, the same buffer):
// nothing is checked again and nothing is asked per record. The server
// refuses a key that a unique index holds (DuplicatedKey with the table
// and index names), at the commit of the library's own transaction or, in
// the caller's, at its next question (TransOk) or end.
int32_t _AddCheckedRecord(int32_t table);
int32_t PutRecord(int32_t table);
int32_t DelRecord(int32_t table);
int32_t UpdateRecord(int32_t table, const UpdateItem *items);
void InitRecord(int32_t table);
int32_t _AddKey(int32_t index, int32_t recid, char *record);
int32_t AddIndKey(int32_t index);

// The record check before a write: not-null fields (20, text the field's
// number), then, for the full check, the unique indexes after the first
// (24, text the index name); a record found there that is the record
// itself (its record id the prefix's non-zero record number) passes. mode 1
// checks a new record, 0 a changed one; both run the full check. text, when
// given, receives at most 127 characters and a NUL. uniqueStep false
// leaves out the finds of the unique step (one round trip per further
// unique index): for a new record that the server itself refuses on a held
// key (_AddCheckedRecord).
int32_t CheckRecord(int32_t table, int32_t mode = 1, char *text = nullptr);
int32_t _CheckRecord(int32_t table, bool full, char *text, bool uniqueStep = true);

// ---- moving records and keys ----
void SendRecordPrefix(int32_t table);
int32_t _ReceiveRecordPrefix(s_table *tp, Connection &c, char *record);
int32_t ReceiveRecordPrefix(int32_t table);
void SendRecord(int32_t table);
int32_t ReceiveRecord(int32_t table);
int32_t _ReceiveRecord(s_table *tp, Connection &c, char *record);
void ResolveVirtualFields(int32_t table);
// The stamp fields of a record image from its prefix.
void _ResolveVirtualFields(const s_table *tp, char *record);
void SendKey(int32_t index, const char *record, int16_t mode);
int32_t ReceiveKey(int32_t index, char *dst);
int32_t _ReceiveKey(s_index *ix, Connection &c, char *dst);
void _SendFields(s_table *tp, Connection &c, const int32_t *list, int32_t count, const char *buffer);
int32_t _ReceiveFields(s_table *tp, Connection &c, const int32_t *list, int32_t count, char *buffer);

// The record decoder of a reply's records that lie in memory (a cursor
// block in the reply buffer): one record as _ReceiveRecordPrefix with
// _ReceiveRecord or _ReceiveFields and _ResolveVirtualFields, or as
// _ReceiveKey, read from a WordSpan. The fields to read are looked up once,
// when the decoder is made, so a record costs its words and no call per
// word. A record decoded is byte for byte the record that the stream
// readers give from the same words. decode is false, with words.bad, when
// the record's words run past the span or are malformed; the caller then
// reads that record through the stream (which fetches a further piece, or
// refuses it as before).
class RecordDecoder {
 public:
  // Whole records of tp (the prefix, then every field but the stamps), or
  // with a list the prefix and the listed fields (handles, as
  // _ReceiveFields takes them).
  RecordDecoder(s_table *tp, const int32_t *list, int32_t count);
  // The key parts of ix (a key-only cursor's records; the caller sets the
  // class id, as after _ReceiveKey).
  explicit RecordDecoder(s_index *ix);
  bool decode(WordSpan &words, char *record) const;

 private:
  // A field at its place in the record; a null field is the record-number
  // part of a key.
  struct Step {
    const ObField *field;
    uint16_t offset;
    bool scalarInt;  // an integer field of one element: one word, unless it is the run marker
  };
  static Step stepOf(const s_field &f);

  const s_table *tp_;
  bool keyOnly_;
  bool created_ = false;  // the prefix carries the creation stamp
  std::vector<Step> steps_;
  std::vector<const s_field *> stamps_;  // the stamp fields, resolved last
};

// ---- keys ----
// The key image: the parts at their record offsets with their key lengths
// (text parts NUL-padded), then n as four bytes, high byte first.
void _BuildKey(char *dst, const s_index *ix, const char *record, int32_t n);
void _UnBuildKey(const char *key, const s_index *ix, char *record);
void _SetKeyCmpIp(const s_index *ix);
void _SetKeyParts(int32_t n);
int32_t XKeyCmp(const char *k1, const char *k2);
int32_t _KeyCmp(const s_index *ix, const char *r1, const char *r2);
bool _CheckKey(const s_index *ix, const char *key);
int32_t KeyDbField(int32_t index, int32_t part);

// ---- the record cache ----
int32_t SetTableCache(int32_t table, int32_t records);
int32_t TableCacheSize(int32_t table);
int32_t SetDataCache();
void SetIndexCache();
void _AddInTableCache(int32_t table);
int32_t _GetFromTableCache(int32_t index);
int32_t _DelFromTableCache(int32_t table);

// ---- object references ----
void stDbObj(int32_t handle, DbObject o, char *place);
DbObject ldDbObj(int32_t handle, const char *place);
DbObject ObjFld(int32_t field, int32_t row = 0);
int32_t GetDbTable(int32_t classId);

// ---- the database handler ----
DbHandler SetDbHandler(DbHandler h);
int32_t _CallDbHandler(int32_t table, const char *key, const char *text);

bool _IsStampField(const s_field &f);
String _GetDspKey(const s_index *ix, const char *record);
// Null of a storage type at place (7 and 9 always count as null).
bool _IsNull(const char *place, int32_t storage, int32_t length);
