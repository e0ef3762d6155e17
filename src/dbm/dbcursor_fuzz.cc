// Feeds arbitrary block replies to a cursor of a table whose open and attach
// replies are well formed ("items", class 17: code char 10, n integer; index
// 0 unique on n, index 1 on code). The first byte chooses the cursor (bits
// 0-1: whole records, key-only over index 1, projected on n, reversed) and
// each later byte's low bit the direction of one fetch; the rest are the
// block replies. Nothing may read past a reply or outside the block, a
// malformed block must fail the fetch (never an assertion), and closing
// must free everything.
//
// Input: one byte of choices, one byte of directions count n, n direction
// bytes, then reply buffers framed as forEachFramedReply reads them.
#include <cstddef>
#include <cstdint>

#include "dbconn/dbconnection_testutil.h"
#include "dbm/dbcursor.h"
#include "dbm/dbm.h"

namespace {

FakeWords emptyExpr() { return {0, 0, 1}; }

FakeWords field(const char *name, int32_t type, int32_t length) {
  return fakeText(name) + FakeWords{type, 0} + emptyExpr() + fakeText(nullptr) + FakeWords{0, length, 0, 0, 2} +
         emptyExpr() + fakeText(nullptr) + FakeWords{0, 0} + fakeText(nullptr) + FakeWords{0};
}

FakeWords index(int32_t number, const char *name, int32_t w, int32_t part) {
  return FakeWords{number} + fakeText(name) + FakeWords{w, 1, part, 0, 0, 0};
}

// The open, table list and attach replies of "sales" with "items".
void scriptTable(FakeDbConnection *conn) {
  conn->script(fakeReply(0x101, FakeWords{1101, 4242} + fakeText("S") + FakeWords{0, 0}));
  conn->script(fakeReply(1, fakeText("items:17")));
  conn->script(fakeReply(0x401, fakeText("Items") + FakeWords{0, 1024} + emptyExpr() + FakeWords{17, 2} +
                                    field("code", 1, 10) + field("n", 10, 0) + FakeWords{2} +
                                    index(0, "pk", 0x12, 1) + index(3, "bycode", 0x11, 0) + FakeWords{0}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  startReplyFuzzProcess("dbcursor_fuzz");
  if (size < 2) return 0;
  const uint8_t choice = data[0];
  size_t fetches = data[1];
  if (fetches > size - 2) fetches = size - 2;
  const uint8_t *directions = data + 2;
  auto *conn = new FakeDbConnection("alpha");
  scriptTable(conn);
  conn->script(fakeReply(0x501));  // the cursor
  forEachFramedReply(data + 2 + fetches, size - 2 - fetches, [conn](const FakeWords &w) { conn->script(w); });
  const int32_t h = _OpenSchema(String(), String("sales"), -1, 0, 1, conn);
  if (h > 0) {
    const int32_t t = h | 1 << 8;
    const int32_t kind = choice & 3;
    const int32_t c = CreateCursor(kind == 1 ? t | 1 : t, kind == 1 ? CUR_KEY_ONLY : kind == 3 ? CUR_REVERSED : 0);
    if (c != -1) {
      if (kind == 2) SetCursorFlds(c, t | 2, 0);
      for (size_t i = 0; i < fetches; ++i) {
        const int32_t r = (directions[i] & 1) != 0 ? FetchCursor(c) : FetchCursorPrev(c);
        if (r >= 0) FetchCursorThis(c);
      }
      CountCursor(c);
    }
    CloseSchema(h);
  }
  if (DbConnection::head() != nullptr || opened_schemas[0] != nullptr || findDbTable(17) != -1) __builtin_trap();
  return 0;
}
