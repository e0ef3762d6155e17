// The process's C allocation functions, served by one Heap over the program
// break. Linked into a program, these definitions replace the C library's for
// the whole process, the C and C++ runtimes included, from the first
// allocation that the dynamic loader makes on the program's behalf.
//
// Everything here is constant-initialized (no constructor runs), so the C
// library may allocate before main; a fork child inherits the heap as it
// stands. The process is single-threaded by design: a call from a second
// thread stops the process with a message rather than race on the lists.

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "misc/heap.h"

namespace {

class BreakSource : public RegionSource {
 public:
  constexpr BreakSource() = default;
  void *extend(std::size_t n) override {
    // sbrk takes a signed increment: never let a size wrap into a shrink.
    if (n > static_cast<std::size_t>(PTRDIFF_MAX)) return nullptr;
    void *start = ::sbrk(static_cast<intptr_t>(n));
    return start == reinterpret_cast<void *>(-1) ? nullptr : start;
  }
};

constinit BreakSource breakSource;
constinit Heap heap(breakSource);

// The thread of the first call; fork children keep it, as fork copies the
// calling thread. Reading the thread pointer costs no system call.
pthread_t owner;
bool ownerKnown = false;

Heap &processHeap() {
  pthread_t self = pthread_self();
  if (!ownerKnown) {
    owner = self;
    ownerKnown = true;
  } else if (!pthread_equal(owner, self)) {
    heapFail("malloc: called from a second thread.\n");
  }
  return heap;
}

std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

extern "C" {

void *malloc(std::size_t n) noexcept { return processHeap().malloc(n); }

void free(void *p) noexcept { processHeap().free(p); }

void *realloc(void *p, std::size_t n) noexcept { return processHeap().realloc(p, n); }

void *calloc(std::size_t count, std::size_t size) noexcept { return processHeap().calloc(count, size); }

std::size_t malloc_usable_size(void *p) noexcept { return processHeap().usableSize(p); }

void *aligned_alloc(std::size_t alignment, std::size_t n) noexcept {
  return processHeap().alignedAlloc(alignment, n);
}

void *memalign(std::size_t alignment, std::size_t n) noexcept {
  return processHeap().alignedAlloc(alignment, n);
}

// Reports its failure as the result and leaves errno alone.
int posix_memalign(void **result, std::size_t alignment, std::size_t n) noexcept {
  if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  int saved = errno;
  void *p = processHeap().alignedAlloc(alignment, n);
  int failure = errno;
  errno = saved;
  if (!p) return failure;
  *result = p;
  return 0;
}

void *valloc(std::size_t n) noexcept { return processHeap().alignedAlloc(pageSize(), n); }

// Whole pages: n rounded up to the page size, at least one page.
void *pvalloc(std::size_t n) noexcept {
  std::size_t page = pageSize();
  std::size_t pages = n / page + (n % page != 0 || n == 0 ? 1 : 0);
  if (pages > SIZE_MAX / page) {
    errno = ENOMEM;
    return nullptr;
  }
  return processHeap().alignedAlloc(page, pages * page);
}

}  // extern "C"
