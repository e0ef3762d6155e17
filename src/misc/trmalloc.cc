/*
 * Backs the tracing entry points with plain malloc and free; the two reports share one fixed
 * message, and the remaining calls do nothing.
 */
#include "misc/trmalloc.h"

#include <unistd.h>

#include <cstdlib>

namespace {

constexpr char kNoTracing[] = "must compile trmalloc with TRACE_MEMORY\n";

// write(2) rather than stdio: the report must not allocate.
void reportNoTracing() {
  // sizeof counts the terminating NUL, hence the minus 1; a failed write is dropped.
  if (::write(2, kNoTracing, sizeof kNoTracing - 1) < 0) return;
}

}  // namespace

void *_tr_malloc(std::size_t n) { return std::malloc(n); }
void tr_mem_check(void) { reportNoTracing(); }
void tr_mem_used_list(void) { reportNoTracing(); }
void tr_type_name(const void *, const char *) {}
void _tr_called_from(const char *, int) {}
void tr_set_mem_id(int32_t) {}
void _tr_push(const char *) {}
void tr_dont_free(const void *) {}

void *operator new(std::size_t n, const char *, int) noexcept { return std::malloc(n); }
// Called implicitly only when a constructor throws after the matching new.
void operator delete(void *p, const char *, int) noexcept { std::free(p); }
