// Heap: the process's boundary-tag allocator, over a region source (the
// program break in the process, a fixed arena in tests). Every block carries
// its size in a tag at both ends; freed blocks wait in size bins and are
// merged with their free neighbours lazily, by later allocations.
//
// Guarantees: every result is 16-byte aligned; a block freed twice or whose
// tags were overwritten stops the process with a message on descriptor 2
// (written with write(2) alone, since stdio would allocate). The heap owns
// no memory of its own: its regions belong to the source, which outlives it.
// Not thread-safe: the process has one thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Where a heap's regions come from. extend(n) adds n bytes at the end of the
// source's memory and returns their start, or null when no more can be had;
// extend(0) returns the current end (like sbrk).
class RegionSource {
 public:
  virtual void *extend(std::size_t n) = 0;

 protected:
  constexpr RegionSource() = default;
  ~RegionSource() = default;
};

// A caller-owned span handed out front to back: the program break of tests
// and benchmarks. A caller that extends it directly plays a foreign user of
// the break, so that the next region of a heap is not contiguous.
class ArenaSource : public RegionSource {
 public:
  ArenaSource(void *base, std::size_t size);
  void *extend(std::size_t n) override;
  std::size_t used() const { return used_; }

 private:
  unsigned char *base_;
  std::size_t size_;
  std::size_t used_ = 0;
};

class Heap {
 public:
  // Block layout (every address and size in bytes, tags are 8-byte words):
  //   header  8  size | 1 while in use           (at an address = 8 mod 16)
  //   payload    size - 16 usable bytes; a free block keeps its list links
  //              (next, then previous) in its first 16 bytes
  //   trailer 8  the header's word again
  // Sizes are multiples of 16 and at least 32. A region starts with a start
  // marker and ends with an end marker, each a tag-sized block in use, so
  // that merging never runs past a region.
  static constexpr std::size_t kTag = 8;
  static constexpr std::size_t kAlign = 16;
  static constexpr std::size_t kMinBlock = 32;
  static constexpr std::size_t kGrowStep = 32768;
  // Four bins for each power of two of a size; 240 cover every block size
  // that a 64-bit tag can describe.
  static constexpr int kBins = 240;
  // The largest request served: its block, rounded up to a growth step with
  // the markers and alignment slack, still fits a positive break increment.
  static constexpr std::size_t kMaxRequest = PTRDIFF_MAX - 2 * kGrowStep;

  constexpr explicit Heap(RegionSource &source) : source_(&source) {
    for (Bin &bin : bins_) bin.list.next = bin.list.prev = &bin.list;
  }
  Heap(const Heap &) = delete;
  Heap &operator=(const Heap &) = delete;

  // A block with at least n usable bytes, or null with errno ENOMEM (after
  // calling the installed new handler when the source is exhausted).
  void *malloc(std::size_t n);
  // Null does nothing; anything not in use, or with unequal tags, aborts.
  void free(void *p);
  // Null p is malloc(n). Otherwise the data moves to a new block of n bytes
  // and the old one is freed; null (old block untouched) when none can be had.
  void *realloc(void *p, std::size_t n);
  // malloc(count * size) cleared; null with ENOMEM when the product overflows.
  void *calloc(std::size_t count, std::size_t size);
  // A block of n bytes whose address is a multiple of alignment (a power of
  // two, else null with EINVAL).
  void *alignedAlloc(std::size_t alignment, std::size_t n);
  // The usable bytes of a block in use with matching tags; 0 for null or for
  // anything else.
  std::size_t usableSize(const void *p) const;

  // The block size that serves a request of n bytes: n and the two tags,
  // rounded up to the alignment, at least the minimum block.
  static constexpr std::size_t blockSize(std::size_t n) {
    std::size_t a = (n + 2 * kTag + kAlign - 1) & ~(kAlign - 1);
    return a < kMinBlock ? kMinBlock : a;
  }

 private:
  struct Link {
    Link *next;
    Link *prev;
  };
  // A circular list through its head. touched: free() put a block here that
  // may not have been merged yet; cleared when the bin is found empty or
  // swept.
  struct Bin {
    Link list;
    bool touched = false;
  };

  static Link *linkOf(unsigned char *block) { return reinterpret_cast<Link *>(block + kTag); }
  static unsigned char *blockOf(Link *link) { return reinterpret_cast<unsigned char *>(link) - kTag; }

  unsigned char *takeFromBins(std::size_t a);
  unsigned char *walkBin(int bin, std::size_t a);
  unsigned char *searchHeap(std::size_t a);
  unsigned char *grow(std::size_t a);
  unsigned char *mergeNeighbours(unsigned char *block, Link **cursor);
  void *handOut(unsigned char *block, std::size_t size, std::size_t a);
  void putFree(unsigned char *block, std::size_t size);
  void unlink(unsigned char *block, Link **cursor);
  void release(unsigned char *block);
  unsigned char *checkedBlock(void *p, bool forRealloc) const;

  RegionSource *source_;
  Bin bins_[kBins];
  // The highest bin that may hold blocks.
  int maxBin_ = 0;
  // The byte after the end marker of the newest region (null before the
  // first): growth that starts there extends that region.
  unsigned char *regionEnd_ = nullptr;
};

// Writes message to descriptor 2 and aborts at once (no stop handlers run).
[[noreturn]] void heapFail(const char *message);
