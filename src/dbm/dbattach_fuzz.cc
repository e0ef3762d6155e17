// Feeds arbitrary replies to a schema open and to the attach of every table
// it lists: the open's Attach and GetTables replies, then one reply per
// table attach (and whatever a failure's Detach reads). Nothing may read
// past a reply, a malformed reply must fail the call (never an assertion),
// and closing must free everything.
//
// Input: reply buffers one after the other, each a 16-bit little-endian
// word count and that many 32-bit words (header, then data); the count is
// cut to what remains of the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dbconn/dbconnection_testutil.h"
#include "dbm/dbm.h"
#include "except/exception.h"
#include "misc/handlers.h"
#include "testenv/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    startFuzzProcess("dbattach_fuzz");
    fatalErrorHandler(nullptr);
    displayErrorHandler(nullptr);
    displayHandler(nullptr);
    Exception::init(true);
    return true;
  }();
  (void)ready;

  auto *conn = new FakeDbConnection("alpha");
  for (size_t pos = 0; pos + 2 <= size;) {
    size_t n = static_cast<size_t>(data[pos]) | static_cast<size_t>(data[pos + 1]) << 8;
    pos += 2;
    if (n > (size - pos) / 4) n = (size - pos) / 4;
    FakeWords w(n);
    if (n > 0) std::memcpy(w.data(), data + pos, n * 4);
    pos += n * 4;
    conn->script(w);
  }
  ClientObject::attach(conn);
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
  return 0;
}
