/*
 * Checks the object registry, the ids, the request dispatch and the ownership of statistics
 * records through small ShadowObject subclasses. The registry tests compare absolute ids, so they
 * rely on no object being left over from an earlier test. The tests on ShadowObjectTest send a
 * real request over the fixture's connection, read its header, and then call execute() with
 * ShadowObject::scon pointing at that connection.
 */
#include "lib/gservobj.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "except/exception.h"
#include "lib/shadowconn_testutil.h"
#include "lib/shadowobject.h"

namespace {

// An object that records which handler ran.
class Probe : public ShadowObject {
 public:
  // Replaces the reply of ShadowObject by a record, so requests can be executed without a
  // connection and with a null Client.
  void defa(Client *) override { calls.push_back("defa"); }
  void drop(Client *) override { calls.push_back("drop"); }
  void create(Client *) override { calls.push_back("create"); }
  void dbg(Client *) override { calls.push_back("dbg"); }
  int32_t objectType() const override { return 1024; }
  String objType() override { return String("NameSpace"); }

  std::vector<std::string> calls;
};

// Plain ShadowObject answering with the default of the framework.
class Plain : public ShadowObject {
 public:
  int32_t objectType() const override { return 1024; }
  String objType() override { return String("NameSpace"); }
};

TEST(GServObj, IdsCarryTheCheckTagOfTheirIndex) {
  // An object still alive here would occupy a slot and shift the indexes expected below.
  ASSERT_EQ(GServObj::nObjects(), 0);
  std::vector<std::unique_ptr<Probe>> objs;
  // Nine objects reach index 8, where the three tag bits start over: indexes 0 and 8 both carry
  // tag 7.
  for (int i = 0; i < 9; ++i) objs.push_back(std::make_unique<Probe>());
  struct Case {
    int index;
    uint32_t id;
  } cases[] = {{0, 0x70000000u}, {1, 0x60000001u}, {3, 0x40000003u}, {7, 0x00000007u}, {8, 0x70000008u}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(static_cast<uint32_t>(objs[static_cast<size_t>(c.index)]->getId()), c.id);
  }
  EXPECT_EQ(GServObj::nObjects(), 9);
  objs.clear();
  EXPECT_EQ(GServObj::nObjects(), 0);
  // The destructor of the last object deletes the registry, so null is expected and not an empty
  // array.
  EXPECT_EQ(GServObj::objects(), nullptr);
}

TEST(GServObj, ValidObjectNeedsAnOccupiedSlotAndTheExactId) {
  auto server = std::make_unique<Probe>();
  auto second = std::make_unique<Probe>();
  // 0xE0000001 and 0xF0000000 are the two valid ids with bit 31 added. 0x50000002 carries the
  // right tag for index 2 (~2 & 7 = 5), so it is refused for its missing slot alone.
  struct Case {
    uint32_t id;
    bool valid;
  } cases[] = {
      {0x70000000u, true},  {0x60000001u, true},  {0x00000000u, false},  // wrong tag for index 0
      {0x70000001u, false}, {0xE0000001u, false}, {0xF0000000u, false},  // bit 31 set
      {0x50000002u, false},                                              // beyond the registry
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(GServObj::validObject(static_cast<int32_t>(c.id)), c.valid);
  }
  // The loop has already passed this object's id to validObject(), which must not count as an
  // access; object() is what sets the mark.
  EXPECT_FALSE(second->wasAccessed());
  EXPECT_EQ(GServObj::object(0x60000001), second.get());
  EXPECT_TRUE(second->wasAccessed());
  // The first object stays alive, so the registry still exists and the refusal comes from the
  // emptied slot.
  second.reset();
  EXPECT_FALSE(GServObj::validObject(0x60000001));  // freed slot
}

TEST(GServObj, FreedSlotIsReusedWithTheSameId) {
  std::vector<std::unique_ptr<Probe>> objs;
  for (int i = 0; i < 5; ++i) objs.push_back(std::make_unique<Probe>());
  objs[3].reset();
  EXPECT_FALSE(GServObj::validObject(0x40000003));
  // add() is expected to fill the hole at index 3 before it uses a new slot. The id depends on the
  // index alone, so it comes out the same, and the neighbour at index 4 keeps 0x30000004.
  auto again = std::make_unique<Probe>();
  EXPECT_EQ(again->getId(), 0x40000003);
  EXPECT_TRUE(GServObj::validObject(0x40000003));
  EXPECT_EQ(objs[4]->getId(), 0x30000004);
  EXPECT_EQ(GServObj::object(0x30000004), objs[4].get());
  // The registry is walked by its cursor, holes included as nulls.
  int live = 0;
  // Slot 3 is filled again by now, so five objects come before the first null, which ends the
  // walk.
  for (GServObjPtrArrayCursor cur(*GServObj::objects()); cur.current() != nullptr || live < 5; ++cur) {
    if (cur.current() == nullptr) break;
    ++live;
  }
  EXPECT_EQ(live, 5);
}

TEST(GServObjDeathTest, ObjectOfAnInvalidIdIsAnAssertion) {
  // With one object alive the registry exists and slot 0 is occupied; id 0 fails because index 0
  // needs tag 7.
  auto server = std::make_unique<Probe>();
  EXPECT_DEATH(GServObj::object(0x00000000), "validObject\\(id\\)");
}

TEST(GServObj, DispatchTableCallsTheOverridingHandler) {
  Probe p;
  // The codes cover both ends of the table, 0 and 47, and code 34, whose name "Debug" differs from
  // its handler dbg. Codes without an override in Probe must arrive in defa().
  struct Case {
    int32_t code;
    const char *name;
    const char *handler;
  } cases[] = {
      {21, "Drop", "drop"}, {22, "Create", "create"}, {34, "Debug", "dbg"},
      {0, "Attach", "defa"}, {47, "AddRecordTest", "defa"}, {44, "ObjMethodExec", "defa"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    // Starting from an empty list, the comparison below also notices a handler that runs twice.
    p.calls.clear();
    EXPECT_EQ(GServObj::msgName(c.code), c.name);
    p.execute(c.code, nullptr);
    EXPECT_EQ(p.calls, std::vector<std::string>{c.handler});
  }
  p.calls.clear();
  p.invalid(nullptr);
  EXPECT_EQ(p.calls, std::vector<std::string>{"defa"});
  EXPECT_EQ(p.getShadowObject(), &p);
  EXPECT_EQ(p.getShTube(), nullptr);
  EXPECT_TRUE(p.name().isNull());
}

TEST(GServObj, EveryRequestCodeHasItsName) {
  // Written out by hand and not generated from GSERVOBJ_REQUESTS, so a row that is moved or
  // renamed there fails here.
  const char *names[] = {"Attach", "Detach", "Lock", "Free", "Clear", "Rename", "GetInfo", "GetTables",
                         "Connect", "Disconnect", "GetClientsInfo", "FindRecord", "GetRecord", "PutRecord",
                         "DelRecord", "AddRecord", "UpdateRecord", "GetNextBlock", "GetPrevBlock", "SetRange",
                         "FreeRecord", "Drop", "Create", "Build", "InsKey", "Shut", "Stop", "CheckPoint",
                         "BegTransact", "EndTransact", "AbortTransact", "NewVersion", "Cardinal", "SetAttrib",
                         "Debug", "Monitor", "GetDataFiles", "GetVersInfo", "SetPrivg", "Alter", "Copy",
                         "Replace", "Estimation", "Activation", "ObjMethodExec", "ReadyToEnd", "ShadowDbg",
                         "AddRecordTest"};
  static_assert(sizeof names / sizeof names[0] == GServObj::N_REQUESTS);
  for (int32_t code = 0; code < GServObj::N_REQUESTS; ++code) EXPECT_EQ(GServObj::msgName(code), names[code]);
}

TEST(GServObj, StatisticsRecordsAreOwnedAndNamed) {
  auto p = std::make_unique<Probe>();
  // Even without parentheses after the type the record is zeroed, by its default member
  // initializers.
  p->getSObjs().add(new GServObjStats);
  p->getSObjs().add(new GServObjStats{ST_GET, 3, 4});
  EXPECT_EQ(p->getSObjs().elem(0)->nTimes, 0);
  EXPECT_STREQ(GServObjStats::statname(ST_GET), "Get");
  EXPECT_STREQ(GServObjStats::statname(ST_WRITE), "Write");
  EXPECT_STREQ(GServObjStats::statname(0), "Invalid statistic type");
  EXPECT_STREQ(GServObjStats::statname(9), "Invalid statistic type");
  p.reset();  // the sanitizer sees a leak if the records stay behind
}

using ShadowObjectTest = shadowtest::ConnFixture<ShadowConnection>;

TEST_F(ShadowObjectTest, UnhandledRequestIsAnsweredWithShadowError) {
  Plain obj;
  ShadowObject::scon = conn.get();
  // Code 21 is Drop, which Plain does not override: the call goes from drop() to the defa() of
  // ShadowObject, which sends the reply.
  clientSends(shadowtest::request(obj.getId(), 21, 0, {1, 2, 3}));
  ASSERT_EQ(conn->readHdr(), 0);
  obj.execute(conn->getServerOp(), nullptr);
  ShadowObject::scon = nullptr;
  // The exception reply: -1, code 20, the "INVMSGONOBJ" text as a String.
  std::vector<char> reply = clientReceivesPiece();
  // Twelve bytes of header and the length word of the text must be there before they are copied
  // out below.
  ASSERT_GE(reply.size(), 16u);
  std::string text = "Invalid message on this object.";
  int32_t w[3];
  memcpy(w, reply.data(), 12);
  EXPECT_EQ(static_cast<size_t>(w[0]), reply.size());
  EXPECT_EQ(w[1], -1);
  int16_t op = 0;
  uint16_t len = 1;
  memcpy(&op, reply.data() + 8, 2);
  memcpy(&len, reply.data() + 10, 2);
  EXPECT_EQ(op, 20);
  EXPECT_EQ(len, 0);
  int32_t n = 0;
  memcpy(&n, reply.data() + 12, 4);
  ASSERT_EQ(n, static_cast<int32_t>(text.size()));
  EXPECT_EQ(std::string(reply.data() + 16, text.size()), text);
  // The text is padded to whole words: 31 characters take 32 bytes, which makes a reply of 48.
  EXPECT_EQ(reply.size(), 16 + (text.size() + 3) / 4 * 4);
}

// An object with numbered methods of its own.
class WithMethods : public Plain {
 public:
  // The 2 is the number of entries in table and has to follow its size; runMethod() takes the
  // method number from the request's body.
  void objMethodExec(Client *) override { runMethod(table, 2); }
  void first() { ran = 1; }
  void second() { ran = 2; }
  int ran = 0;

 private:
  static constexpr void (WithMethods::*table[2])() = {&WithMethods::first, &WithMethods::second};
};

TEST_F(ShadowObjectTest, ObjectMethodNumberSelectsTheMethod) {
  WithMethods obj;
  ShadowObject::scon = conn.get();
  // The body is the single word 1. Methods count from 0, so it selects second(), which sets ran to
  // 2.
  clientSends(shadowtest::request(obj.getId(), 44, 0, {1}));
  ASSERT_EQ(conn->readHdr(), 0);
  obj.execute(44, nullptr);
  ShadowObject::scon = nullptr;
  EXPECT_EQ(obj.ran, 2);
}

TEST_F(ShadowObjectTest, MethodNumberOutsideTheTableStops) {
  // The nearest numbers outside a table of two entries, one on each side.
  for (int32_t number : {2, -1}) {
    SCOPED_TRACE(number);
    // Each number needs a fresh connection: execute() runs in the death test's child process, so
    // the parent's connection is left with a request whose body was not read.
    TearDown();
    SetUp();
    WithMethods obj;
    ShadowObject::scon = conn.get();
    clientSends(shadowtest::request(obj.getId(), 44, 0, {number}));
    ASSERT_EQ(conn->readHdr(), 0);
    EXPECT_EXIT(obj.execute(44, nullptr), ::testing::ExitedWithCode(1), "Invalid message received from the client");
    ShadowObject::scon = nullptr;
  }
}

}  // namespace
