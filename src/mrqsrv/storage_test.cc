/*
 * Exercises Storage on a real LMDB directory: a commit must read back equal after a close and
 * reopen, class ids must not repeat over a reopen, and malformed catalog records must refuse the
 * open. The fixture gives each test a fresh directory, and putRaw writes to the same environment
 * through plain LMDB calls. LMDB forbids one process to have an environment open twice, so the
 * Storage has to be gone before putRaw runs.
 */
#include "mrqsrv/storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <lmdb.h>
#include <unistd.h>

namespace {

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mrqsrv-storage.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The database directory is one level below the temporary one, so a test can delete it alone;
    // TearDown removes the parent.
    dir = std::string(tmpl) + "/db";
  }
  void TearDown() override { std::filesystem::remove_all(std::filesystem::path(dir).parent_path()); }

  // Puts one raw record into the catalog behind the storage's back.
  void putRaw(const std::string &k, const std::string &v) {
    MDB_env *env;
    MDB_txn *txn;
    MDB_dbi dbi;
    ASSERT_EQ(mdb_env_create(&env), 0);
    // Needed before mdb_env_open, or the named database below cannot be opened.
    mdb_env_set_maxdbs(env, 8);
    ASSERT_EQ(mdb_env_open(env, dir.c_str(), 0, 0600), 0);
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
    // Without MDB_CREATE this fails unless a Storage has already created the catalog in dir.
    ASSERT_EQ(mdb_dbi_open(txn, "catalog", 0, &dbi), 0);
    MDB_val key{k.size(), const_cast<char *>(k.data())}, val{v.size(), const_cast<char *>(v.data())};
    ASSERT_EQ(mdb_put(txn, dbi, &key, &val, 0), 0);
    ASSERT_EQ(mdb_txn_commit(txn), 0);
    mdb_env_close(env);
  }

  std::string dir;
};

SchemaDef schema(int32_t id, const std::string &name) {
  SchemaDef s;
  s.id = id;
  s.name = name;
  s.owner = 7;
  s.privileges = {PrivEntry{0xFFFF, 2, 1}, PrivEntry{12, 1, 15}};
  return s;
}

}  // namespace

TEST_F(StorageTest, ACommitIsReadBackWholeAfterAReopen) {
  Storage st;
  ASSERT_EQ(st.open(dir), 0) << st.errorText();
  PendingDefinitions p;
  p.schemas[1] = schema(1, "Sales");
  TableDef t;
  t.classId = 5;
  t.schemaId = 1;
  t.name = "items";
  t.fields.resize(2);
  t.fields[0].name = "a";
  t.fields[0].defaultForm = {1, 2, 3};
  t.fields[1].typeClass = 10;
  t.indexes.push_back(IndexDef{0, "pk", 0x12, {KeyPart{0, 1, 0, 0}, KeyPart{-1, 0, 0, 0}}});
  t.nextIndex = 1;
  p.tables[5] = t;
  std::string why;
  bool changed = false;
  ASSERT_EQ(st.commitDefinitions(p, why, changed), 0) << why;
  EXPECT_TRUE(changed);
  EXPECT_TRUE(p.empty());
  st.close();
  ASSERT_EQ(st.open(dir), 0) << st.errorText();
  const TableDef *back = st.catalog().table(nullptr, 5, 0);
  ASSERT_NE(back, nullptr);
  // Compared with the local t, since the commit has emptied p.
  EXPECT_EQ(encode(*back), encode(t));
  EXPECT_EQ(st.schemaNames(), std::vector<std::string>{"Sales"});
  EXPECT_EQ(st.catalog().schemaByName(nullptr, "SALES")->privileges.size(), 2u);
}

TEST_F(StorageTest, IdsAreNeverHandedOutTwiceAcrossReopens) {
  Storage st;
  ASSERT_EQ(st.open(dir), 0);
  const int32_t first = st.catalog().newClassId();
  EXPECT_GT(first, 0);
  EXPECT_EQ(st.catalog().newClassId(), first + 1);
  st.close();
  ASSERT_EQ(st.open(dir), 0);
  // Strictly greater, because first + 1 was handed out before the close.
  EXPECT_GT(st.catalog().newClassId(), first + 1) << "the rest of the block is skipped";
}

TEST_F(StorageTest, ADamagedCatalogRecordRefusesTheOpen) {
  // Eight bytes, so this value passes the whole-words check that the three bytes of "abc" fail.
  const char words[] = {1, 0, 0, 0, 2, 0, 0, 0};
  const struct {
    const char *what;
    std::string key, value;
  } cases[] = {
      {"not whole words", "schema/x", "abc"},
      {"another format", "schema/x", std::string(words, sizeof words)},
      {"a bad counter", "counter/class", std::string(words, sizeof words)},
  };
  for (const auto &k : cases) {
    // Drops the record damaged by the previous case, which would otherwise refuse the first open
    // below.
    std::filesystem::remove_all(dir);
    {
      Storage st;
      ASSERT_EQ(st.open(dir), 0);
    }
    putRaw(k.key, k.value);
    Storage st;
    EXPECT_EQ(st.open(dir), -1) << k.what;
    EXPECT_NE(st.errorText().find("damaged"), std::string::npos) << k.what << ": " << st.errorText();
    EXPECT_FALSE(st.isOpen());
  }
}
