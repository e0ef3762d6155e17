// Feeds arbitrary reply buffers to a connection: a request reads its reply
// (exceptions, notifications, continued buffers) and its values, a commit
// runs over two servers. Nothing may read past what a reply holds, and a
// fatal reply (negative or unknown code) must leave the process sound when
// the fatal-error handler lets it go on.
//
// Input: reply buffers one after the other, each a 16-bit little-endian
// word count and that many 32-bit words (header, then data); the count is
// cut to what remains of the input.
#include <cstddef>
#include <cstdint>

#include "dbconn/dbconnection_testutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  startReplyFuzzProcess("dbconnection_fuzz");

  auto *alpha = new FakeDbConnection("alpha", 16);
  auto *beta = new FakeDbConnection("beta", 16);
  bool toAlpha = true;
  forEachFramedReply(data, size, [&](const FakeWords &w) {
    (toAlpha ? alpha : beta)->script(w);
    toAlpha = !toAlpha;
  });

  (*alpha)(SvMessage::GetRecord) << int32_t{1};
  int32_t v = 0;
  String s;
  *alpha >> v >> s >> v;
  char *t = nullptr;
  *alpha >> t;
  if (t != reinterpret_cast<char *>(1)) delete[] t;

  alpha->begTrans();
  beta->begTrans();
  DbConnection::transOk();
  DbConnection::endTransaction(v % 2 == 0);
  DbConnection::abortTransaction();
  if (DbConnection::inTransac()) __builtin_trap();

  alpha->replies.clear();
  beta->replies.clear();
  DbConnection::dispose(alpha);
  DbConnection::dispose(beta);
  if (DbConnection::head() != nullptr) __builtin_trap();
  return 0;
}
