// ZelSessionTest: the session fixture (zelsrv_fixture.h) with `sales`, a
// client on the schema "sales" whose table "parts" makeSalesParts makes
// through the library.
#pragma once

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbrecords.h"
#include "e2e/mrqsrv_env.h"
#include "e2e/zelclient.h"
#include "e2e/zelsrv_env.h"
#include "e2e/zelsrv_fixture.h"

// The table "parts" of the schema "sales": id INT NOT NULL (the unique
// primary index "pk"), name CHAR(8) (the unique index "byname"), price
// NUM(7,2), qty INT with the default 5. Made through the library by the
// fixture user.
inline int makeSalesParts() {
  const int32_t s = CreateSchema("sales", "Sales");
  if (s < 0) return 1;
  const int32_t t = CreateTable(s, "parts", "Parts", 0, 0, 4);
  if (t < 0 || AddTabField(t, "id", nullptr, 0, 10, 0, 9, 0, FLD_NOT_NULL, nullptr, nullptr) < 0 ||
      AddTabField(t, "name", nullptr, 0, 1, 0, 8, 0, 0, nullptr, nullptr) < 0 ||
      AddTabField(t, "price", nullptr, 0, 0, 0, 7, 2, 0, nullptr, nullptr) < 0 ||
      AddTabField(t, "qty", nullptr, 0, 10, 0, 9, 0, 0, "5", nullptr) < 0)
    return 2;
  const int32_t pk = CreateIndex(t, "pk", IND_UNIQUE);
  if (pk < 0 || AddIndField(pk, t | 1, 0, 0, 0) != 0 || CompleteIndex(pk) != 0) return 3;
  const int32_t byName = CreateIndex(t, "byname", IND_UNIQUE);
  if (byName < 0 || AddIndField(byName, t | 2, 0, 0, 0) != 0 || CompleteIndex(byName) != 0) return 4;
  CloseSchema(s);
  return 0;
}

// What a child writes, read by the parent once the child ended; "(child
// failed N)" when it did not end with 0. The text goes through a memory
// file, not a pipe: a pipe holds 64 KiB, and a child writing more would
// wait for a parent that waits for its end.
inline std::string childOutput(const std::function<int(std::string &)> &body, int timeoutSeconds = 120) {
  const int fd = memfd_create("childOutput", MFD_CLOEXEC);
  if (fd < 0) return "(memfd)";
  const int rc = runClient(
      TestEnv::kUid, TestEnv::kGid,
      [&] {
        std::string out;
        const int r = body(out);
        for (size_t at = 0; at < out.size();) {
          const ssize_t w = write(fd, out.data() + at, out.size() - at);
          if (w <= 0) return 100;
          at += static_cast<size_t>(w);
        }
        return r;
      },
      timeoutSeconds);
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  for (off_t at = 0; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return rc == 0 ? text : "(child failed " + std::to_string(rc) + ")";
}

// The fixture of the query tests: ZelsrvFixture with the sales schema.
class ZelSessionTest : public ZelsrvFixture {
 protected:
  // One client on the schema "sales" with the table "parts".
  bool sales(User &u) {
    return runClient(TestEnv::kUid, TestEnv::kGid, makeSalesParts) == 0 && open(u) && u.run("USE sales;") == "ok";
  }
};
