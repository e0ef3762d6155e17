// The library's key order (_KeyCmp, XKeyCmp) is the database server's: two
// records compare as the stored images of their keys, for every storage
// type, descending parts reversed, the trailing record id of a non-unique
// index last.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "misc/byteenc.h"
#include "ob3cpp/keyorder.h"
#include "ob3cpp/storageform_testutil.h"

namespace {

constexpr int32_t kAt = DB_PREFIX_LEN;  // the part's offset in the record

// A record buffer with the part's storage form at kAt and the record id
// after it.
std::vector<char> recordWith(const std::string &part, int32_t id = 0) {
  std::vector<char> r(static_cast<size_t>(kAt) + part.size() + 4, '\0');
  memcpy(r.data() + kAt, part.data(), part.size());
  stlong(id, r.data() + kAt + part.size());
  return r;
}

s_index indexOf(int16_t itype, int32_t len, int16_t partFlags, int16_t indexFlags) {
  s_index ix;
  ix.flags = indexFlags;
  ix.len = static_cast<uint16_t>(len);
  ix.n_fields = 1;
  s_index_field p;
  p.itype = itype;
  p.flags = partFlags;
  p.len = static_cast<uint8_t>(len);
  p.offset = kAt;
  p.field = 1;
  ix.fields.push_back(p);
  return ix;
}

using storage_form::be32;
using storage_form::dbl;

// The sign of memcmp of the two parts' images, as the server orders them.
int32_t serverOrder(int16_t itype, const std::string &a, const std::string &b) {
  std::string ia(a.size(), '\0'), ib(b.size(), '\0');
  KeyPartImage(itype, a.data(), static_cast<int32_t>(a.size()), ia.data());
  KeyPartImage(itype, b.data(), static_cast<int32_t>(b.size()), ib.data());
  const int r = memcmp(ia.data(), ib.data(), ia.size());
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

TEST(KeyCmpTest, RecordsCompareAsTheServersImagesOfTheirKeys) {
  const struct {
    const char *what;
    int16_t itype;
    std::vector<std::string> values;  // storage forms, in any order
  } cases[] = {
      {"text", itype::kChar, {std::string("ab\0\0", 4), std::string("ab\0x", 4), std::string("abc\0", 4), std::string("\xff\0\0\0", 4)}},
      {"long", itype::kLong, {be32(INT32_MIN), be32(-1), be32(0), be32(7), be32(INT32_MAX)}},
      {"double", itype::kDouble, {dbl(-1e50), dbl(-2), dbl(-0.0), dbl(0.0), dbl(3.5), dbl(1e50)}},
      {"object", itype::kObject, {be32(1) + be32(1), be32(INT32_MIN) + be32(1), be32(-1) + be32(-1), be32(2) + be32(INT32_MIN)}},
  };
  for (const auto &c : cases) {
    const int32_t len = static_cast<int32_t>(c.values.front().size());
    for (int16_t partFlags : {int16_t{0}, KEY_DESCENDING}) {
      const s_index ix = indexOf(c.itype, len, partFlags, IND_UNIQUE);
      for (const std::string &a : c.values) {
        for (const std::string &b : c.values) {
          const int32_t want = partFlags == KEY_DESCENDING ? -serverOrder(c.itype, a, b) : serverOrder(c.itype, a, b);
          EXPECT_EQ(_KeyCmp(&ix, recordWith(a).data(), recordWith(b).data()), want)
              << c.what << (partFlags == 0 ? " ascending" : " descending");
        }
      }
    }
  }
}

TEST(KeyCmpTest, EqualKeysOfANonUniqueIndexFollowTheRecordId) {
  const s_index ix = indexOf(itype::kLong, 4, 0, 0);
  const std::string k = be32(5);
  EXPECT_EQ(_KeyCmp(&ix, recordWith(k, 1).data(), recordWith(k, 2).data()), 0) << "the keys are built with 0";
  char k1[16], k2[16];
  _BuildKey(k1, &ix, recordWith(k).data(), 1);
  _BuildKey(k2, &ix, recordWith(k).data(), 2);
  _SetKeyCmpIp(&ix);
  _SetKeyParts(0);
  EXPECT_EQ(XKeyCmp(k1, k2), -1);
  EXPECT_EQ(XKeyCmp(k2, k1), 1);
  _SetKeyParts(1);
  EXPECT_EQ(XKeyCmp(k1, k2), -1) << "one part of one: all parts compared";
}

}  // namespace
