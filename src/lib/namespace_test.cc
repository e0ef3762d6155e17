/*
 * Checks the factory list and the type records together, using two factory kinds defined here and
 * one record without a chain function. TypeInfo::init runs the chain functions, which log their
 * names and create factories; the tests then count, look up and delete these. The list outlives a
 * test, so each test ends with clean() to leave it empty for the next.
 */
#include "lib/namespace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/shadowobject.h"

namespace {

class Session : public ShadowObject {
 public:
  int32_t objectType() const override { return 1024; }
  String objType() override { return String("NameSpace"); }
};

std::vector<std::string> &chainLog() {
  static std::vector<std::string> log;
  return log;
}

// A factory kind as the session and binary-object factories are built: a
// static TypeInfo whose chain function creates one factory.
class NSEnvironTest : public ShadowObjectNameSpace {
 public:
  ShadowObject *generate() override { return new Session; }
  const TypeInfo &type() const override;
  static void chain() {
    chainLog().push_back("NSEnviron");
    new NSEnvironTest;
  }
};
TypeInfo NSEnviron_test_type("NSEnviron", NSEnvironTest::chain);
const TypeInfo &NSEnvironTest::type() const { return NSEnviron_test_type; }

class NSOtherTest : public ShadowObjectNameSpace {
 public:
  ShadowObject *generate() override { return nullptr; }
  const TypeInfo &type() const override;
  static void chain() {
    chainLog().push_back("NSOther");
    new NSOtherTest;
  }
};
TypeInfo NSOther_test_type("NSOther", NSOtherTest::chain);
TypeInfo NoChain_test_type("NSNothing", nullptr);
const TypeInfo &NSOtherTest::type() const { return NSOther_test_type; }

TEST(ShadowObjectNameSpace, InitCreatesOneFactoryPerKindInRegistrationOrder) {
  // The log outlives a test too, so names from an earlier init would spoil the comparison.
  chainLog().clear();
  TypeInfo::init();
  // Static records in one source file are constructed in definition order, and init keeps that
  // order; the null chain of NSNothing adds no entry.
  EXPECT_EQ(chainLog(), (std::vector<std::string>{"NSEnviron", "NSOther"}));
  EXPECT_EQ(ShadowObjectNameSpace::nofClasses(), 2);
  ShadowObjectNameSpace::clean();
  EXPECT_EQ(ShadowObjectNameSpace::nofClasses(), 0);
}

TEST(ShadowObjectNameSpace, NameSpaceMatchesTheTypeNameExactly) {
  TypeInfo::init();
  // "Nothing" finds no factory although its record exists, because a null chain creates none; the
  // empty name searches for plain "NS".
  struct Case {
    const char *name;
    const char *type;
  } cases[] = {{"Environ", "NSEnviron"}, {"Other", "NSOther"}, {"environ", nullptr},
               {"Environ ", nullptr},    {"", nullptr},        {"Nothing", nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ShadowObjectNameSpace *f = ShadowObjectNameSpace::nameSpace(String(c.name));
    if (c.type == nullptr) {
      EXPECT_EQ(f, nullptr);
    } else {
      ASSERT_NE(f, nullptr);
      EXPECT_STREQ(f->type().name(), c.type);
    }
  }
  ShadowObject *s = ShadowObjectNameSpace::nameSpace(String("Environ"))->generate();
  ASSERT_NE(s, nullptr);
  // The new object is registered under its id and belongs to the caller, so it is deleted here;
  // clean() frees only factories.
  EXPECT_TRUE(GServObj::validObject(s->getId()));
  delete s;
  ShadowObjectNameSpace::clean();
}

TEST(ShadowObjectNameSpace, MostRecentFactoryOfANameWins) {
  // No init is needed: the constructor alone links each factory in, giving the order newer, older.
  auto *older = new NSEnvironTest;
  auto *newer = new NSEnvironTest;
  EXPECT_EQ(ShadowObjectNameSpace::nameSpace(String("Environ")), newer);
  delete newer;
  EXPECT_EQ(ShadowObjectNameSpace::nameSpace(String("Environ")), older);
  ShadowObjectNameSpace::clean();
  EXPECT_EQ(ShadowObjectNameSpace::nameSpace(String("Environ")), nullptr);
}

}  // namespace
