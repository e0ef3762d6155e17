// Cursors and blocks: a cursor walks one table's records in the order of one
// index, between a lower and an upper bound key, forwards and backwards. The
// server keeps the position and sends records in blocks; the library keeps
// the block it got last and asks for another only when the block is used up
// in the direction of travel. Each fetched record is copied into the record
// buffer of the cursor's table slot.
//
// Cursor handle: the table handle | the cursor slot. Fetch results: the
// key-change number (0 or more); -1 no more records; -2 locked; -3 the
// transaction is corrupt or the block was refused or malformed (the reason
// in the last Exception or _io_errno_). A refused or malformed block leaves
// the cursor as it was, so the next fetch asks again.
#pragma once

#include <cstdint>

class AnyValue;
struct KeyItem;
struct s_dbcur;
struct s_index;
struct s_table;

// Creation flags of CreateCursor.
constexpr int32_t CUR_LOCK = 1;          // a locking cursor (exclusive unless CUR_LOCK_SHARE)
constexpr int32_t CUR_NO_WAIT = 2;       // a locking cursor that does not wait
constexpr int32_t CUR_KEY_ONLY = 8;      // only key parts are fetched
constexpr int32_t CUR_REVERSED = 0x40;   // fetching forward walks the index backwards
constexpr int32_t CUR_0800 = 0x800;      // passed to the server with the range
constexpr int32_t CUR_LOCK_SHARE = 0x4000;
constexpr int32_t CUR_KEY_CHANGE = 0x8000;  // fetches report which key part changed

// Local flags of a cursor (s_dbcur::flags, sent with the range).
constexpr int32_t C_RESET_02 = 0x02;
constexpr int32_t C_RESET_08 = 0x08;
constexpr int32_t C_KEY_CHANGE = 0x10;
constexpr int32_t C_NO_CURRENT = 0x20;
constexpr int32_t C_SEND_RANGE = 0x40;
constexpr int32_t C_AT_END = 0x80;
constexpr int32_t C_MULTI_LOCK = 0x100;
constexpr int32_t C_KEY_FIELDS = 0x200;
constexpr int32_t C_REVERSED = 0x400;
constexpr int32_t C_0800 = 0x800;

// Blocks the library accepts: at most this many records, and at most this
// many bytes of block (records x (record length + 4)).
constexpr int32_t DB_MAX_BLOCK_RECORDS = 32767;
constexpr int32_t DB_MAX_BLOCK_BYTES = 1 << 20;

int32_t CreateCursor(int32_t index, int32_t flags);
void DeleteCursor(int32_t cursor);
// The server's object of a cursor, -1 when the handle names no cursor.
int32_t CursorObject(int32_t cursor);
// Detaches the cursor on the server without waiting for the answer, which
// the connection's next request reads and drops; nothing when the handle no
// longer names the server's object `object` (its slot was freed, and maybe
// made again, since the object was read). For a caller whose next request
// does not depend on the answer, so that its round trip leaves the path.
void DeleteCursorUnawaited(int32_t cursor, int32_t object);
void DeleteAllCursors(int32_t schema);
void MoveCursorFirst(int32_t cursor);
void MoveCursorLast(int32_t cursor);
int32_t FetchCursor(int32_t cursor);
int32_t FetchCursorPrev(int32_t cursor);
int32_t FetchCursorThis(int32_t cursor);
// What FetchCursorHeld answers for a record it cannot give without the
// server. No other fetch answers it.
constexpr int32_t DB_NOT_HELD = -4;
// One record along the cursor's order (against it when back) as FetchCursor
// (FetchCursorPrev) gives it, but only from what the library holds: when
// that takes a request (the range still to be sent, or the block used up
// while the server may have more), DB_NOT_HELD, with nothing changed and
// nothing sent, so that a later fetch takes the same record.
int32_t FetchCursorHeld(int32_t cursor, bool back);
int32_t CountCursor(int32_t cursor);
// The projection: field handles of the cursor's table ending with 0.
int32_t SetCursorFlds(int32_t cursor, ...);
int32_t SetCursorVFlds(int32_t cursor, const int32_t *fields);
int32_t _GetIndCursor(int32_t cursor);
// Builds index `index` from the cursor's range; the number of keys added,
// or -1 (a refused pass rolls back the library's own transaction).
int32_t _CursorBuildIndex(int32_t cursor, int32_t index, int32_t a);
int32_t BuildIndex(int32_t index, int32_t flags);

// ---- the bounds (the index order's lower and upper bound; a reversed
// cursor keeps them swapped in its images); each moves the cursor to its
// start ----
// The key parts from items, as SetKey sets them; 0, or -1 after a range
// failure (later parts unset).
int32_t SetCursorFrom(int32_t cursor, const KeyItem *items, int32_t count);
int32_t SetCursorTo(int32_t cursor, const KeyItem *items, int32_t count);
// One part from its text; a part outside the index is fatal.
void SetCursorFromFld(int32_t cursor, int32_t part, const char *text);
void SetCursorToFld(int32_t cursor, int32_t part, const char *text);
// The bound cleared, then each non-null value set to its part (count 2, 6
// or 10 as the query engine passes them; parts past the index are left).
void setCursorFrom(int32_t cursor, const AnyValue *values, int32_t count);
void setCursorTo(int32_t cursor, const AnyValue *values, int32_t count);
// value into part of the lower (which 0) or upper (1) bound image.
int32_t _setCursorFld(int32_t cursor, int32_t part, int32_t which, const AnyValue &value);

// ---- internals shared with the bound setters ----
s_dbcur *_GetCurPtr(int32_t cursor);
// Clears the lower and/or upper bound (the index order's; a reversed cursor
// keeps them swapped in its images) to the ends of every key part.
void _ClearCursorRanges(int32_t cursor, bool lower, bool upper);
int32_t _ConvertFlags(int32_t flags);
void _FreeCursorCache(s_dbcur *cur);
// Deletes the cursors of a table (all, or those over one table slot when
// slot is not 0), each detached on the server.
void _DeleteTabCursors(s_table *tp, int32_t slot);
