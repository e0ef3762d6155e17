#include "misc/heap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace {

// An arena that records every growth the heap asks for.
class RecordingArena : public ArenaSource {
 public:
  using ArenaSource::ArenaSource;
  void *extend(std::size_t n) override {
    if (n != 0) requests.push_back(n);
    return ArenaSource::extend(n);
  }
  std::vector<std::size_t> requests;
};

// A heap over its own arena; offset shifts the arena's start off the 16-byte
// alignment, as a program break may be.
struct ArenaHeap {
  explicit ArenaHeap(std::size_t size = 1 << 20, std::size_t offset = 0)
      : memory(new std::max_align_t[(size + offset) / sizeof(std::max_align_t) + 1]),
        arena(reinterpret_cast<unsigned char *>(memory.get()) + offset, size),
        heap(arena) {}
  std::unique_ptr<std::max_align_t[]> memory;
  RecordingArena arena;
  Heap heap;
};

bool aligned(const void *p, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

// Takes everything left of the current region, so that the next request
// must merge or grow. After malloc(0) on a fresh aligned arena the region
// is one step: two markers, a 32-byte block, and the rest.
constexpr std::size_t kFirstRegionFree = Heap::kGrowStep - 2 * Heap::kTag;

TEST(Heap, SizeTable) {
  struct Case {
    std::size_t request, usable;
  } cases[] = {{0, 16},   {1, 16},   {8, 16},   {9, 16},     {16, 16},     {17, 32},
               {32, 32},  {33, 48},  {100, 112}, {1000, 1008}, {4096, 4096}, {40000, 40000}};
  ArenaHeap h;
  for (const Case &c : cases) {
    void *p = h.heap.malloc(c.request);
    ASSERT_NE(p, nullptr) << c.request;
    EXPECT_TRUE(aligned(p, 16)) << c.request;
    EXPECT_EQ(h.heap.usableSize(p), c.usable) << c.request;
    EXPECT_EQ(Heap::blockSize(c.request), c.usable + 2 * Heap::kTag) << c.request;
  }
}

TEST(Heap, UsableSizeOfNullAndFreedBlocksIsZero) {
  ArenaHeap h;
  void *p = h.heap.malloc(50);
  EXPECT_EQ(h.heap.usableSize(nullptr), 0u);
  h.heap.free(p);
  EXPECT_EQ(h.heap.usableSize(p), 0u);
  h.heap.free(nullptr);
}

TEST(Heap, EveryResultIsAligned) {
  ArenaHeap h(4 << 20);
  std::vector<std::pair<void *, std::size_t>> live;
  for (std::size_t n = 0; n < 600; n += 7) {
    for (std::size_t alignment : {1, 8, 16, 32, 64, 256, 4096}) {
      void *p = h.heap.alignedAlloc(alignment, n);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(aligned(p, alignment < 16 ? 16 : alignment)) << alignment << " " << n;
      ASSERT_GE(h.heap.usableSize(p), n);
      std::memset(p, 0x5a, h.heap.usableSize(p));
      live.push_back({p, n});
    }
    // Freeing every other block leaves holes of many sizes for the next round.
    for (std::size_t i = live.size() / 2; i < live.size(); i += 2) {
      h.heap.free(live[i].first);
      live[i].first = nullptr;
    }
  }
  for (auto &[p, n] : live) h.heap.free(p);
}

TEST(Heap, AlignmentMustBeAPowerOfTwo) {
  ArenaHeap h;
  for (std::size_t alignment : {0, 3, 24, 100}) {
    errno = 0;
    EXPECT_EQ(h.heap.alignedAlloc(alignment, 10), nullptr) << alignment;
    EXPECT_EQ(errno, EINVAL) << alignment;
  }
}

TEST(HeapDeathTest, BlockFreedTwiceAborts) {
  ArenaHeap h;
  void *p = h.heap.malloc(24);
  void *q = h.heap.malloc(24);
  h.heap.free(p);
  h.heap.free(q);
  EXPECT_DEATH(h.heap.free(p), "^free: memory block already freed \\(or never malloc'ed\\)\\.\n$");
  EXPECT_DEATH(h.heap.realloc(q, 10), "^malloc: memory block already freed \\(or never malloc'ed\\)\\.\n$");
}

TEST(HeapDeathTest, ClobberedTrailerAborts) {
  ArenaHeap h;
  auto *p = static_cast<unsigned char *>(h.heap.malloc(20));
  // The byte just past the usable bytes is the first byte of the trailer.
  p[h.heap.usableSize(p)] ^= 0xff;
  EXPECT_EQ(h.heap.usableSize(p), 0u);
  EXPECT_DEATH(h.heap.free(p), "^free: clobbered space detected\\.\n$");
  EXPECT_DEATH(h.heap.realloc(p, 100), "^malloc: clobbered space detected\\.\n$");
}

TEST(Heap, FreedNeighboursMergeWithoutGrowing) {
  // first and second are neighbours and the request needs both. 80 bytes
  // (both usable sizes and one pair of tags) miss the bin of the two 48-byte
  // blocks and are found by the heap search; 128 bytes (a 144-byte block)
  // share the bin of the 128-byte block and merge on the walk of that bin.
  struct Case {
    std::size_t first, second, request;
  } cases[] = {{32, 32, 80}, {112, 16, 128}};
  for (const Case &c : cases) {
    ArenaHeap h;
    void *a = h.heap.malloc(c.first);
    void *b = h.heap.malloc(c.second);
    std::size_t taken = Heap::blockSize(c.first) + Heap::blockSize(c.second);
    void *rest = h.heap.malloc(kFirstRegionFree - taken - 2 * Heap::kTag);
    ASSERT_NE(rest, nullptr);
    ASSERT_EQ(h.arena.requests.size(), 1u);
    h.heap.free(a);
    h.heap.free(b);
    void *merged = h.heap.malloc(c.request);
    EXPECT_EQ(merged, a) << c.first << "+" << c.second;
    EXPECT_EQ(h.heap.usableSize(merged), taken - 2 * Heap::kTag);
    EXPECT_EQ(h.arena.requests.size(), 1u) << c.first << "+" << c.second;
  }
}

TEST(Heap, FirstGrowthSizes) {
  // A block and two markers rounded up to 32 KB steps, plus the slack that
  // aligns a start off the 16-byte boundary.
  struct Case {
    std::size_t offset, request, growth;
  } cases[] = {{0, 0, 32768},     {0, 32736, 32768}, {0, 32737, 65536},
               {0, 40000, 65536}, {8, 0, 32776},     {5, 32736, 32779}};
  for (const Case &c : cases) {
    ArenaHeap h(1 << 20, c.offset);
    auto *p = static_cast<unsigned char *>(h.heap.malloc(c.request));
    ASSERT_NE(p, nullptr) << c.request;
    EXPECT_EQ(h.arena.requests, std::vector<std::size_t>{c.growth}) << c.offset << " " << c.request;
    EXPECT_TRUE(aligned(p, 16));
    ASSERT_GE(h.heap.usableSize(p), c.request);
    std::memset(p, 0xee, h.heap.usableSize(p));
    h.heap.free(p);
  }
}

TEST(Heap, GrowthExtendsTheNewestRegion) {
  ArenaHeap h;
  auto *first = static_cast<unsigned char *>(h.heap.malloc(0));
  // The free rest of the first region joins the new memory: the block starts
  // right after the first one.
  void *big = h.heap.malloc(40000);
  EXPECT_EQ(big, first + Heap::blockSize(0));
  EXPECT_EQ(h.arena.requests, (std::vector<std::size_t>{32768, 65536}));
  h.heap.free(big);
  h.heap.free(first);
}

TEST(Heap, GrowthAfterAForeignMoveStartsAnAlignedRegion) {
  ArenaHeap h;
  void *first = h.heap.malloc(0);
  void *rest = h.heap.malloc(kFirstRegionFree - Heap::blockSize(0) - 2 * Heap::kTag);
  ASSERT_NE(rest, nullptr);
  h.arena.ArenaSource::extend(5);
  // The new region gives up 11 bytes to alignment; the request adds them, so
  // the largest request of one step still fits.
  auto *p = static_cast<unsigned char *>(h.heap.malloc(32736));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(h.arena.requests, (std::vector<std::size_t>{32768, 32768 + 11}));
  EXPECT_TRUE(aligned(p, 16));
  std::memset(p, 0xcc, 32736);
  h.heap.free(p);
  h.heap.free(rest);
  h.heap.free(first);
  // Too big for either region's free space: the newest region grows, and its
  // start marker keeps the merge from reaching back into the first region.
  void *big = h.heap.malloc(40000);
  EXPECT_EQ(big, p);
  EXPECT_EQ(h.arena.requests, (std::vector<std::size_t>{32768, 32768 + 11, 65536}));
}

TEST(Heap, OversizedRequestsFailWithoutGrowing) {
  const std::size_t sizes[] = {SIZE_MAX, SIZE_MAX - 15, PTRDIFF_MAX, Heap::kMaxRequest + 1};
  ArenaHeap h;
  for (std::size_t n : sizes) {
    errno = 0;
    EXPECT_EQ(h.heap.malloc(n), nullptr) << n;
    EXPECT_EQ(errno, ENOMEM) << n;
    errno = 0;
    EXPECT_EQ(h.heap.alignedAlloc(64, n), nullptr) << n;
    EXPECT_EQ(errno, ENOMEM) << n;
  }
  errno = 0;
  EXPECT_EQ(h.heap.alignedAlloc(std::size_t{1} << 63, 1), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_TRUE(h.arena.requests.empty());
  // The largest request served still asks for a positive break increment.
  EXPECT_EQ(h.heap.malloc(Heap::kMaxRequest), nullptr);
  ASSERT_EQ(h.arena.requests.size(), 1u);
  EXPECT_LE(h.arena.requests[0], static_cast<std::size_t>(PTRDIFF_MAX));
}

int newHandlerCalls = 0;

TEST(Heap, ExhaustedSourceCallsTheNewHandler) {
  ArenaHeap h(65536);
  newHandlerCalls = 0;
  std::new_handler saved = std::set_new_handler([] { ++newHandlerCalls; });
  errno = 0;
  void *p = h.heap.malloc(70000);
  std::set_new_handler(saved);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(newHandlerCalls, 1);
  EXPECT_NE(h.heap.malloc(30000), nullptr);
}

TEST(Heap, ReallocMovesTheData) {
  ArenaHeap h;
  auto *p = static_cast<unsigned char *>(h.heap.realloc(nullptr, 20));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(h.heap.usableSize(p), 32u);
  for (int i = 0; i < 32; ++i) p[i] = static_cast<unsigned char>(i);
  auto *bigger = static_cast<unsigned char *>(h.heap.realloc(p, 1000));
  ASSERT_NE(bigger, nullptr);
  EXPECT_NE(bigger, p);
  EXPECT_EQ(h.heap.usableSize(p), 0u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(bigger[i], i);
  // The freed 48-byte block is the smallest that fits: its 32 usable bytes
  // receive the first 32 of the 1008.
  auto *smaller = static_cast<unsigned char *>(h.heap.realloc(bigger, 5));
  ASSERT_EQ(smaller, p);
  EXPECT_EQ(h.heap.usableSize(smaller), 32u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(smaller[i], i);
  h.heap.free(smaller);
}

TEST(Heap, FailedReallocLeavesTheBlockIntact) {
  ArenaHeap h(65536);
  auto *p = static_cast<unsigned char *>(h.heap.malloc(100));
  std::memset(p, 0x42, 100);
  for (std::size_t n : {std::size_t{1} << 20, SIZE_MAX}) {
    errno = 0;
    EXPECT_EQ(h.heap.realloc(p, n), nullptr) << n;
    EXPECT_EQ(errno, ENOMEM) << n;
    ASSERT_EQ(h.heap.usableSize(p), 112u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0x42);
  }
  h.heap.free(p);
}

TEST(Heap, CallocClearsReusedMemory) {
  ArenaHeap h;
  void *dirty = h.heap.malloc(200);
  std::memset(dirty, 0xab, 200);
  h.heap.free(dirty);
  auto *p = static_cast<unsigned char *>(h.heap.calloc(10, 20));
  ASSERT_EQ(p, dirty);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(p[i], 0);
}

TEST(Heap, CallocOverflowFails) {
  const std::size_t counts[][2] = {{SIZE_MAX / 2 + 1, 2}, {2, SIZE_MAX / 2 + 1}, {SIZE_MAX, SIZE_MAX},
                                   {std::size_t{1} << 32, std::size_t{1} << 32}};
  ArenaHeap h;
  for (const auto &c : counts) {
    errno = 0;
    EXPECT_EQ(h.heap.calloc(c[0], c[1]), nullptr) << c[0] << " x " << c[1];
    EXPECT_EQ(errno, ENOMEM);
  }
  EXPECT_TRUE(h.arena.requests.empty());
}

// Random traffic with every live block filled with its own byte: any overlap,
// lost block or tag damage shows as a wrong byte or an abort.
TEST(Heap, RandomTrafficKeepsBlocksApart) {
  ArenaHeap h(16 << 20);
  std::mt19937 random(12345);
  struct Live {
    unsigned char *p;
    std::size_t n;
    unsigned char fill;
  };
  std::vector<Live> live;
  auto check = [&](const Live &b) {
    for (std::size_t i = 0; i < b.n; ++i) ASSERT_EQ(b.p[i], b.fill);
  };
  for (int step = 0; step < 20000; ++step) {
    unsigned action = random() % 8;
    if (live.size() > 0 && action < 3) {
      std::size_t i = random() % live.size();
      check(live[i]);
      h.heap.free(live[i].p);
      live[i] = live.back();
      live.pop_back();
      continue;
    }
    std::size_t n = random() % 4 == 0 ? random() % 20000 : random() % 300;
    auto fill = static_cast<unsigned char>(step);
    unsigned char *p;
    if (live.size() > 0 && action == 3) {
      std::size_t i = random() % live.size();
      check(live[i]);
      p = static_cast<unsigned char *>(h.heap.realloc(live[i].p, n));
      ASSERT_NE(p, nullptr);
      for (std::size_t k = 0; k < std::min(n, live[i].n); ++k) ASSERT_EQ(p[k], live[i].fill);
      live[i] = live.back();
      live.pop_back();
    } else if (action == 4) {
      p = static_cast<unsigned char *>(h.heap.alignedAlloc(std::size_t{32} << (random() % 6), n));
    } else {
      p = static_cast<unsigned char *>(h.heap.malloc(n));
    }
    ASSERT_NE(p, nullptr);
    ASSERT_GE(h.heap.usableSize(p), n);
    std::memset(p, fill, n);
    live.push_back({p, n, fill});
  }
  for (const Live &b : live) {
    check(b);
    h.heap.free(b.p);
  }
}

}  // namespace
