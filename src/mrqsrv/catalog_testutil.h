// Test helpers of the catalog requests: the words of table and index
// creates as the client library sends them (see the table in README.md),
// shared by the unit tests and the end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "itypes/num.h"
#include "mrqsrv/mrqsrv_testutil.h"
#include "mrqsrv/replystream.h"

namespace mrqsrv_test {

// The connection form of an empty Expr.
inline std::vector<int32_t> emptyExpr() {
  ReplyStream r;
  r << Expr();
  return r.words();
}

// One field of a table create: name, description, dim, class, attribute 7,
// length, ndec, flags, an empty default, no mask, no collating set.
struct Field {
  std::string name;
  int32_t typeClass = 1;
  int32_t length = 10;
  int32_t flags = 0;
  int32_t dim = 0;
  int32_t ndec = 0;
};

inline std::vector<int32_t> fieldWords(const Field &f) {
  return join({stringWords(f.name), stringWords(""), {f.dim, f.typeClass, 7, f.length, f.ndec, f.flags}, emptyExpr(),
               stringWords(""), stringWords("")});
}

// Attach 32 with kind 1 (create) or 3 (define again): name, description,
// flags 0, param 1024, the fields.
inline std::vector<int32_t> tableCreate(const std::string &name, const std::vector<Field> &fields, int32_t kind = 1) {
  std::vector<int32_t> w = join({{32, 1, kind}, stringWords(name), stringWords("a table"),
                                 {0, 1024, static_cast<int32_t>(fields.size())}});
  for (const Field &f : fields) w = join({w, fieldWords(f)});
  return w;
}

// Create on a table object: name, kind, parts (field, flags, start, length).
inline std::vector<int32_t> indexCreate(const std::string &name, int32_t kind,
                                        const std::vector<std::vector<int32_t>> &parts) {
  std::vector<int32_t> w = join({stringWords(name), {kind, static_cast<int32_t>(parts.size())}});
  for (const auto &p : parts) w = join({w, p});
  return w;
}

// The word-stream form of a number given as text.
inline std::vector<int32_t> numWords(const char *text) {
  Num n;
  StrToNum(text, &n);
  ReplyStream r;
  r << n;
  return r.words();
}

// A request of a table of cases.
struct CatalogRequest {
  const char *what;
  int32_t object;
  SvMessage op;
  std::vector<int32_t> data;
};

}  // namespace mrqsrv_test
