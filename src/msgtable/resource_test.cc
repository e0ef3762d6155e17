// Resource: counting and deletion by the last reference.
#include "msgtable/resource.h"

#include <gtest/gtest.h>

namespace {

// Counts its destructions.
class Probe : public Resource {
 public:
  explicit Probe(int *deleted) : deleted_(deleted) {}
  // The counter lives outside the object, so the test can still read it after the deletion.
  ~Probe() override { ++*deleted_; }

 private:
  int *deleted_;
};

TEST(ResourceTest, LastReferenceDeletesTheObject) {
  int deleted = 0;
  // There is no delete in this test: the two ref() calls bring the count to 2, and the second
  // unRef, the static one, frees the object.
  Probe *p = new Probe(&deleted);
  EXPECT_EQ(p->count(), 0);
  EXPECT_EQ(p->ref(), p);
  EXPECT_EQ(Resource::ref(p), p);
  EXPECT_EQ(p->count(), 2);
  p->unRef();
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(p->count(), 1);
  Resource::unRef(p);
  EXPECT_EQ(deleted, 1);
}

TEST(ResourceTest, StaticFormsIgnoreNull) {
  EXPECT_EQ(Resource::ref(nullptr), nullptr);
  Resource::unRef(nullptr);
}

TEST(ResourceDeathTest, UnRefWithoutAReferenceStops) {
  int deleted = 0;
  // An object on the stack works here because its count is 0, so the assertion fires before unRef
  // could reach its delete.
  Probe p(&deleted);
  EXPECT_DEATH(p.unRef(), "refcount > 0");
}

}  // namespace
