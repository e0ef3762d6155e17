// Entry points of a memory-tracing build of the heap. This build keeps no
// trace: the allocating ones are plain malloc, the reports say how to get a
// tracing build, and the rest do nothing. They keep their names so that code
// written against the tracing build links unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
void *_tr_malloc(std::size_t n);
// Both write "must compile trmalloc with TRACE_MEMORY\n" to descriptor 2.
void tr_mem_check(void);
void tr_mem_used_list(void);
void tr_type_name(const void *p, const char *name);
void _tr_called_from(const char *file, int line);
void tr_set_mem_id(int32_t id);
void _tr_push(const char *name);
void tr_dont_free(const void *p);
}

// new with the caller's place, for the tracing build's macro form; here plain
// malloc. noexcept, so that a failed allocation yields null instead of running
// a constructor on it.
void *operator new(std::size_t n, const char *file, int line) noexcept;
void operator delete(void *p, const char *file, int line) noexcept;
