// Feeds arbitrary replies to a schema open and to the attach of every table
// it lists: the open's Attach and GetTables replies, then one reply per
// table attach (and whatever a failure's Detach reads). Nothing may read
// past a reply, a malformed reply must fail the call (never an assertion),
// and closing must free everything.
//
// Input: reply buffers framed as forEachFramedReply reads them.
#include <cstddef>
#include <cstdint>

#include "dbconn/dbconnection_testutil.h"
#include "dbm/dbm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  startReplyFuzzProcess("dbattach_fuzz");

  auto *conn = new FakeDbConnection("alpha");
  forEachFramedReply(data, size, [conn](const FakeWords &w) { conn->script(w); });
  const int32_t h = _OpenSchema(String(), String("sales"), -1, 0, 1, conn);
  if (h > 0) {
    const s_schema *sp = _GetSchPtr(h);
    for (int32_t s = 1; s < sp->t_alloc(); ++s) {
      if (sp->t[static_cast<size_t>(s)].table == nullptr) continue;
      const int32_t t = h | s << 8;
      if (FindDbField(t, "a") != -1 || GetTabFlds(t) != nullptr) {
        GetIndices(t);
        for (int32_t i = 0; i < _GetTabPtr(t)->d.n_indexes; ++i) GetIndFlds(t | i);
      }
    }
    CloseSchema(h);
  }
  // Open or not, nothing of the schema and its connection is left.
  if (DbConnection::head() != nullptr || opened_schemas[0] != nullptr || findDbTable(17) != -1) __builtin_trap();
  return 0;
}
