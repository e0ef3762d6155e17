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
#include <cstring>

#include "dbconn/dbconnection_testutil.h"
#include "except/exception.h"
#include "misc/handlers.h"
#include "testenv/startup.h"

namespace {

void scriptReplies(FakeDbConnection &alpha, FakeDbConnection &beta, const uint8_t *data,
                   size_t size) {
  size_t pos = 0;
  bool toAlpha = true;
  while (pos + 2 <= size) {
    size_t n = static_cast<size_t>(data[pos]) | static_cast<size_t>(data[pos + 1]) << 8;
    pos += 2;
    if (n > (size - pos) / 4) n = (size - pos) / 4;
    FakeWords w(n);
    if (n > 0) std::memcpy(w.data(), data + pos, n * 4);
    pos += n * 4;
    (toAlpha ? alpha : beta).script(w);
    toAlpha = !toAlpha;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    startFuzzProcess("dbconnection_fuzz");
    fatalErrorHandler(nullptr);
    displayErrorHandler(nullptr);
    displayHandler(nullptr);
    Exception::init(true);
    return true;
  }();
  (void)ready;

  auto *alpha = new FakeDbConnection("alpha", 16);
  auto *beta = new FakeDbConnection("beta", 16);
  scriptReplies(*alpha, *beta, data, size);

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
