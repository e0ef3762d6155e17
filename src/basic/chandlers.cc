/*
 * Keeps one replaceable function pointer for each kind of failure and calls it when an allocation,
 * an environment lookup or a conversion fails. Allocation and release also pass through an
 * optional trace, which writes only while it is switched on and its file is open. The pointers and
 * the trace state are shared by the whole process, so a caller that installs a handler for a while
 * should put back the one returned to it.
 */
#include "basic/chandlers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "basic/cmsg.h"
#include "misc/environ.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"

namespace {

AllocHandler allocHandler = alloc_default;
ReadEnvHandler readEnvHandler = renv_default;
ConvHandler convHandler = conv_default;

bool allocating = false;  // true while def_Alloc runs: a nested call is a fault
bool tracing = false;
int traceFd = -1;

// The trace file is created once, owner-only, and never through a link that
// someone planted in the working directory.
void openTrace() {
  if (traceFd >= 0) return;
  traceFd = open("alloc.log", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void traceLine(const char *what, const void *block, int32_t size, const char *file, int line) {
  if (!tracing || traceFd < 0) return;
  dprintf(traceFd, "%s %p %d %s(%d)\n", what, block, size, file != nullptr ? file : "", line);
}

// "%s(%d)" and the rest as the NOMEM text expects; the built-in text when the
// message file has none.
const char *noMemFormat() {
  const char *text = __GnErrmsg("NOMEM");
  // An empty text or one starting with '@' counts as not found, so the report still works without
  // a usable message file.
  if (text == nullptr || *text == 0 || *text == '@') return "%s(%d) : No more memory.  Need %d bytes";
  return text;
}

}  // namespace

extern "C" {

void alloc_default(const char *file, int line, unsigned size) {
  // The text serves as the format, so a NOMEM entry must take a string and two integers in this
  // order.
  fprintf(stderr, noMemFormat(), file != nullptr ? file : "", line, static_cast<int>(size));
  fputc('\n', stderr);
  stop(static_cast<int32_t>(0x80000001u));
}

void renv_default(const char *name, const char *file, int line) {
  Error(__GnErrmsg("NOENV"), file != nullptr ? file : "", line, name != nullptr ? name : "");
}

void conv_default(const char *text, const char *type) {
  Error(__GnErrmsg("CONV_ERROR"), text != nullptr ? text : "", type != nullptr ? type : "");
}

AllocHandler SetAllocHandler(AllocHandler h) {
  AllocHandler old = allocHandler;
  allocHandler = h;
  return old;
}

void *def_Alloc(int32_t size, const char *file, int line) {
  // At least one byte is requested, because calloc may return NULL for size 0 and that would look
  // like a failure.
  const unsigned want = size <= 0 ? 1u : static_cast<unsigned>(size);
  void *block = nullptr;
  // A nested call or a negative size leaves block null and takes the same path to the handler as a
  // failed calloc.
  if (!allocating && size >= 0) {
    allocating = true;
    block = calloc(want, 1);
    allocating = false;
  }
  if (block == nullptr) {
    if (allocHandler != nullptr) allocHandler(file, line, static_cast<unsigned>(size));
    return nullptr;
  }
  traceLine("alloc", block, size, file, line);
  return block;
}

void def_Free(void *block, const char *file, int line) {
  if (block == nullptr) return;
  // Traced before the release, while the pointer value may still be used.
  traceLine("free", block, 0, file, line);
  free(block);
}

void SetAlloc(bool on) {
  // Switching off leaves the file open, so a later switch on continues in it; if opening failed,
  // it is tried again.
  if (on) openTrace();
  tracing = on;
}

ReadEnvHandler SetReadEnvHandler(ReadEnvHandler h) {
  ReadEnvHandler old = readEnvHandler;
  readEnvHandler = h;
  return old;
}

char *def_ReadEnv(const char *name, const char *file, int line) {
  char *value = readEnvVar(name);
  if (value != nullptr) return value;
  if (readEnvHandler != nullptr) readEnvHandler(name, file, line);
  return nullptr;
}

ConvHandler SetConvHandler(ConvHandler h) {
  ConvHandler old = convHandler;
  convHandler = h;
  return old;
}

void _ConvHandler(const char *text, const char *type) {
  if (convHandler != nullptr) convHandler(text, type);
}

}  // extern "C"
