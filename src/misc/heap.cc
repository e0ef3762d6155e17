#include "misc/heap.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

// Nothing here may allocate or use stdio: this code is the process's malloc.

namespace {

using std::size_t;

// A start or end marker: a tag-sized block in use, which no merge passes.
constexpr size_t kMarker = Heap::kTag | 1;

size_t &tagAt(unsigned char *p) { return *reinterpret_cast<size_t *>(p); }
constexpr size_t sizeOf(size_t tag) { return tag & ~size_t{1}; }
constexpr bool inUse(size_t tag) { return (tag & 1) != 0; }

void setTags(unsigned char *block, size_t size, bool used) {
  size_t tag = size | (used ? 1 : 0);
  tagAt(block) = tag;
  tagAt(block + size - Heap::kTag) = tag;
}

// A header that could belong to a block and a trailer that repeats it. The
// size is checked first so that a wild header never sends the trailer read
// to an odd place.
bool tagsMatch(unsigned char *block) {
  size_t tag = tagAt(block);
  size_t size = sizeOf(tag);
  return size >= Heap::kMinBlock && size % Heap::kAlign == 0 &&
         tagAt(block + size - Heap::kTag) == tag;
}

// Four bins for each power of two: h halvings bring the size to 16..31,
// whose quarter gives the bin within the power.
constexpr int binOf(size_t size) {
  int h = static_cast<int>(std::bit_width(size)) - 5;
  return 4 * h + static_cast<int>(((size >> h) - 16) / 4);
}
static_assert(binOf(Heap::kMinBlock) == 4);
static_assert(binOf(Heap::blockSize(Heap::kMaxRequest)) < Heap::kBins);

constexpr size_t roundUp(size_t n, size_t step) { return (n + step - 1) & ~(step - 1); }

unsigned char *alignUp(unsigned char *p) {
  return p + (-reinterpret_cast<uintptr_t>(p) & (Heap::kAlign - 1));
}

unsigned char *alignDown(unsigned char *p) {
  return p - (reinterpret_cast<uintptr_t>(p) & (Heap::kAlign - 1));
}

}  // namespace

ArenaSource::ArenaSource(void *base, std::size_t size)
    : base_(static_cast<unsigned char *>(base)), size_(size) {}

void *ArenaSource::extend(std::size_t n) {
  if (n > size_ - used_) return nullptr;
  unsigned char *start = base_ + used_;
  used_ += n;
  return start;
}

void heapFail(const char *message) {
  size_t left = std::strlen(message);
  while (left > 0) {
    ssize_t done = ::write(2, message, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    message += done;
    left -= static_cast<size_t>(done);
  }
  std::abort();
}

void *Heap::malloc(size_t n) {
  if (n > kMaxRequest) {
    errno = ENOMEM;
    return nullptr;
  }
  size_t a = blockSize(n);
  unsigned char *block = takeFromBins(a);
  if (!block) block = searchHeap(a);
  if (!block) block = grow(a);
  if (!block) return nullptr;
  return handOut(block, sizeOf(tagAt(block)), a);
}

void Heap::free(void *p) {
  if (!p) return;
  release(checkedBlock(p, false));
}

void *Heap::realloc(void *p, size_t n) {
  if (!p) return malloc(n);
  unsigned char *old = checkedBlock(p, true);
  void *moved = malloc(n);
  if (!moved) return nullptr;
  size_t keep = sizeOf(tagAt(old)) - 2 * kTag;
  size_t room = usableSize(moved);
  std::memcpy(moved, p, keep < room ? keep : room);
  release(old);
  return moved;
}

void *Heap::calloc(size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = malloc(total);
  if (p) std::memset(p, 0, total);
  return p;
}

void *Heap::alignedAlloc(size_t alignment, size_t n) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (alignment <= kAlign) return malloc(n);
  // Room for the worst leading gap (alignment + 16, as a gap must hold a
  // minimum block) in front of the block itself.
  if (alignment > kMaxRequest - kMinBlock || n > kMaxRequest - kMinBlock - alignment) {
    errno = ENOMEM;
    return nullptr;
  }
  auto *p = static_cast<unsigned char *>(malloc(n + alignment + kMinBlock));
  if (!p) return nullptr;
  unsigned char *block = p - kTag;
  size_t size = sizeOf(tagAt(block));
  size_t gap = -reinterpret_cast<uintptr_t>(p) & (alignment - 1);
  if (gap != 0 && gap < kMinBlock) gap += alignment;
  if (gap != 0) {
    putFree(block, gap);
    block += gap;
    size -= gap;
  }
  return handOut(block, size, blockSize(n));
}

size_t Heap::usableSize(const void *p) const {
  if (!p) return 0;
  unsigned char *block = static_cast<unsigned char *>(const_cast<void *>(p)) - kTag;
  if (!inUse(tagAt(block)) || !tagsMatch(block)) return 0;
  return sizeOf(tagAt(block)) - 2 * kTag;
}

unsigned char *Heap::checkedBlock(void *p, bool forRealloc) const {
  unsigned char *block = static_cast<unsigned char *>(p) - kTag;
  if (!inUse(tagAt(block))) {
    heapFail(forRealloc ? "malloc: memory block already freed (or never malloc'ed).\n"
                        : "free: memory block already freed (or never malloc'ed).\n");
  }
  if (!tagsMatch(block)) {
    heapFail(forRealloc ? "malloc: clobbered space detected.\n" : "free: clobbered space detected.\n");
  }
  return block;
}

// The first fitting block of a's own bin (merging the small ones on the way),
// else the first block of the next non-empty bin above, which always fits.
unsigned char *Heap::takeFromBins(size_t a) {
  int own = binOf(a);
  if (unsigned char *block = walkBin(own, a)) return block;
  for (int i = own + 1; i <= maxBin_; ++i) {
    Link *head = &bins_[i].list;
    if (head->next != head) {
      unsigned char *block = blockOf(head->next);
      unlink(block, nullptr);
      return block;
    }
    bins_[i].touched = false;
  }
  return nullptr;
}

// Walks one bin: a block of at least a bytes is taken; a smaller one with a
// free neighbour is merged, taken if it now fits, else moved to the front of
// its new bin (behind the walk, so it is not met again); a block that merges
// with nothing stays. A bin walked to its end is no longer touched.
unsigned char *Heap::walkBin(int bin, size_t a) {
  Link *head = &bins_[bin].list;
  Link *cursor = head->next;
  while (cursor != head) {
    unsigned char *block = blockOf(cursor);
    cursor = cursor->next;
    size_t size = sizeOf(tagAt(block));
    if (size >= a) {
      unlink(block, &cursor);
      return block;
    }
    if (inUse(tagAt(block - kTag)) && inUse(tagAt(block + size))) continue;
    unlink(block, &cursor);
    block = mergeNeighbours(block, &cursor);
    size = sizeOf(tagAt(block));
    if (size >= a) return block;
    putFree(block, size);
  }
  bins_[bin].touched = false;
  return nullptr;
}

// The last resort before growing: sweep every bin from the highest that holds
// blocks down to the lowest that free() has touched since its last sweep.
unsigned char *Heap::searchHeap(size_t a) {
  while (maxBin_ > 0 && bins_[maxBin_].list.next == &bins_[maxBin_].list) {
    bins_[maxBin_].touched = false;
    --maxBin_;
  }
  int lowest = 0;
  while (lowest <= maxBin_ && !bins_[lowest].touched) ++lowest;
  for (int i = maxBin_; i >= lowest; --i) {
    if (unsigned char *block = walkBin(i, a)) return block;
  }
  return nullptr;
}

// Grows the heap by whole steps that hold a block of a bytes and the two
// markers. Memory that starts at the newest region's end extends that region
// (its end marker becomes the new block's header); elsewhere a new region
// starts, aligned, the slack being added to the request.
unsigned char *Heap::grow(size_t a) {
  auto *end = static_cast<unsigned char *>(source_->extend(0));
  size_t slack = end == regionEnd_ ? 0 : -reinterpret_cast<uintptr_t>(end) & (kAlign - 1);
  // a <= blockSize(kMaxRequest), so the amount stays below PTRDIFF_MAX: a
  // break increment is never negative.
  size_t amount = slack + roundUp(a + 2 * kTag, kGrowStep);
  auto *start = static_cast<unsigned char *>(source_->extend(amount));
  if (!start) {
    if (std::new_handler handler = std::get_new_handler()) handler();
    errno = ENOMEM;
    return nullptr;
  }
  unsigned char *block;
  if (regionEnd_ && start == regionEnd_) {
    block = regionEnd_ - kTag;
    regionEnd_ = start + amount;
  } else {
    unsigned char *first = alignUp(start);
    tagAt(first) = kMarker;
    block = first + kTag;
    regionEnd_ = alignDown(start + amount);
  }
  tagAt(regionEnd_ - kTag) = kMarker;
  size_t size = static_cast<size_t>(regionEnd_ - kTag - block);
  setTags(block, size, false);
  if (!inUse(tagAt(block - kTag))) block = mergeNeighbours(block, nullptr);
  if (sizeOf(tagAt(block)) < a) {
    // Someone moved the end between the two calls: keep what came and go on.
    putFree(block, sizeOf(tagAt(block)));
    return grow(a);
  }
  return block;
}

// Joins a free block, taken out of its list, with its free neighbours (taking
// them out of theirs) and returns the joined block, which is in no list.
unsigned char *Heap::mergeNeighbours(unsigned char *block, Link **cursor) {
  size_t size = sizeOf(tagAt(block));
  size_t before = tagAt(block - kTag);
  if (!inUse(before)) {
    block -= before;
    unlink(block, cursor);
    size += before;
  }
  size_t after = tagAt(block + size);
  if (!inUse(after)) {
    unlink(block + size, cursor);
    size += after;
  }
  setTags(block, size, false);
  return block;
}

// Hands out the first a bytes of a block taken from the lists; a rest that
// can hold a block of its own becomes a free block.
void *Heap::handOut(unsigned char *block, size_t size, size_t a) {
  if (size - a >= kMinBlock) {
    putFree(block + a, size - a);
    size = a;
  }
  setTags(block, size, true);
  return block + kTag;
}

void Heap::putFree(unsigned char *block, size_t size) {
  setTags(block, size, false);
  int bin = binOf(size);
  Link *head = &bins_[bin].list;
  Link *link = linkOf(block);
  link->next = head->next;
  link->prev = head;
  head->next->prev = link;
  head->next = link;
  if (bin > maxBin_) maxBin_ = bin;
}

// A walk's cursor that points at the unlinked block moves on past it.
void Heap::unlink(unsigned char *block, Link **cursor) {
  Link *link = linkOf(block);
  if (cursor && *cursor == link) *cursor = link->next;
  link->prev->next = link->next;
  link->next->prev = link->prev;
}

// free(): constant time, no merging; the bin is marked for a later sweep.
void Heap::release(unsigned char *block) {
  size_t size = sizeOf(tagAt(block));
  putFree(block, size);
  bins_[binOf(size)].touched = true;
}
