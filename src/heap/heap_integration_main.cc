// Runs the C and C++ runtimes of a whole process on the heap: the C
// allocation functions of this program are the heap's, from before main to
// fork children. Prints each failed check and exits non-zero on any.

#include <malloc.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts in this process only: a forked child has its own copy, so children report through their
// exit status or signal.
int failures = 0;

// Carries on after a failure, so code that needs the checked result has to test it again. The
// do-while makes it one statement, fit for an if without braces.
#define CHECK(e)                                                            \
  do {                                                                      \
    if (!(e)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #e); \
      ++failures;                                                           \
    }                                                                       \
  } while (0)

bool aligned(const void *p, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

// Built before main: the C++ runtime allocates while the program starts.
struct EarlyUser {
  EarlyUser() : text("allocated by a static constructor before main"), numbers(1000, 7) {
    // The text, 45 characters, is too long for a string's inline buffer, so data() is the start of
    // a heap block, which malloc_usable_size requires.
    usableOfOne = malloc_usable_size(text.data());
  }
  std::string text;
  std::vector<int> numbers;
  std::size_t usableOfOne;
};
EarlyUser early;

// The heap's size table: n plus two 8-byte tags, in 16-byte steps, at least
// 32, less the tags. A reused block may be 16 bytes larger (a rest too small
// to split off). The C library's would give 24 usable bytes for 0, 1 and 17.
bool followsTheSizeTable() {
  // For 17 bytes: 17 + 16 = 33, rounded up to 48, less 16 leaves 32. For 100: 116, 128, 112.
  const std::size_t table[][2] = {{0, 16}, {1, 16}, {17, 32}, {100, 112}};
  // The outcome is returned, not CHECKed, so that a forked child can pass it on as its exit
  // status.
  bool follows = true;
  for (const auto &row : table) {
    void *p = std::malloc(row[0]);
    std::size_t usable = malloc_usable_size(p);
    follows = follows && aligned(p, 16) && (usable == row[1] || usable == row[1] + 16);
    std::free(p);
  }
  return follows;
}

void processMallocIsOurs() {
  CHECK(followsTheSizeTable());
  void *p = std::malloc(64);
  // Memory gained by moving the program break lies below the current break, which sbrk(0) reads
  // without moving it.
  CHECK(p < sbrk(0));
  std::free(p);
  CHECK(early.text == "allocated by a static constructor before main");
  CHECK(early.numbers.size() == 1000 && early.numbers[999] == 7);
  // 47 bytes: 48 on the heap (64 for a reused block), 56 in the C library.
  CHECK(early.usableOfOne == 48 || early.usableOfOne == 64);
}

void cppRuntime() {
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) words.push_back("word number " + std::to_string(i));
  std::map<std::string, int> index;
  for (std::size_t i = 0; i < words.size(); ++i) index[words[i]] = static_cast<int>(i);
  CHECK(index["word number 4321"] == 4321);
  std::ostringstream out;
  out << "pi is about " << 3.14159 << ", " << words.size() << " words";
  CHECK(out.str() == "pi is about 3.14159, 5000 words");
  std::cout << "heap_integration_test: " << out.str() << std::endl;
  auto shared = std::make_shared<std::vector<double>>(100000, 1.5);
  CHECK((*shared)[99999] == 1.5);
}

void accountsAndCommands() {
  struct passwd *root = getpwuid(0);
  CHECK(root != nullptr);
  if (root) CHECK(root->pw_uid == 0 && root->pw_name != nullptr);
  FILE *pipe = popen("echo hi", "r");
  CHECK(pipe != nullptr);
  if (!pipe) return;
  char line[16] = {};
  CHECK(std::fgets(line, sizeof line, pipe) != nullptr);
  CHECK(std::strcmp(line, "hi\n") == 0);
  CHECK(pclose(pipe) == 0);
}

// Its size rounds up to 128, a multiple of the alignment. An alignment beyond what plain new
// promises makes new expressions use the aligned operator new.
struct alignas(64) Wide {
  unsigned char bytes[100];
};

void alignedAllocations() {
  std::unique_ptr<Wide> one(new Wide());
  CHECK(aligned(one.get(), 64));
  std::unique_ptr<Wide[]> some(new Wide[7]);
  CHECK(aligned(some.get(), 64));
  std::vector<Wide> many(33);
  CHECK(aligned(many.data(), 64));
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void *a = aligned_alloc(4096, 100);
  CHECK(a && aligned(a, 4096));
  void *m = memalign(128, 10);
  CHECK(m && aligned(m, 128));
  void *v = valloc(10);
  CHECK(v && aligned(v, page));
  void *pv = pvalloc(page + 1);
  CHECK(pv && aligned(pv, page) && malloc_usable_size(pv) >= 2 * page);
  void *pm = nullptr;
  CHECK(posix_memalign(&pm, 256, 1000) == 0 && pm && aligned(pm, 256));
  // 24 is a multiple of the pointer size but no power of two (24 & 23 is 16), so the call is
  // refused before the result is written and the marker address survives.
  void *untouched = &pm;
  CHECK(posix_memalign(&untouched, 24, 10) == EINVAL && untouched == &pm);
  for (void *p : {a, m, v, pv, pm}) std::free(p);
}

void reallocGrowthAndCalloc() {
  std::size_t n = 1;
  auto *p = static_cast<unsigned char *>(std::malloc(n));
  p[0] = 0;
  // Doubles from 1 byte to 8 MiB in 23 steps; byte i holds i modulo 256.
  while (n < (std::size_t{8} << 20)) {
    std::size_t grown = n * 2;
    auto *q = static_cast<unsigned char *>(std::realloc(p, grown));
    CHECK(q != nullptr);
    if (!q) return;
    // A stride of 4093 varies the expected byte (0, 253, 250, ...); with 4096 every sample would
    // be 0.
    for (std::size_t i = 0; i < n; i += 4093) CHECK(q[i] == static_cast<unsigned char>(i));
    for (std::size_t i = n; i < grown; ++i) q[i] = static_cast<unsigned char>(i);
    p = q;
    n = grown;
  }
  std::free(p);

  // Leaves 0xff bytes in a freed block; calloc asks for 40 * 100 = 4000 and may get it back, so it
  // has to clear the memory.
  auto *dirty = static_cast<unsigned char *>(std::malloc(4000));
  std::memset(dirty, 0xff, 4000);
  std::free(dirty);
  auto *clean = static_cast<unsigned char *>(std::calloc(40, 100));
  CHECK(clean != nullptr);
  bool zero = true;
  for (int i = 0; clean && i < 4000; ++i) zero = zero && clean[i] == 0;
  CHECK(zero);
  std::free(clean);
  // Volatile, so that the compiler neither refuses nor folds the sizes.
  volatile std::size_t huge = SIZE_MAX;
  errno = 0;
  // The product is one more than SIZE_MAX and wraps to 0, so a calloc that multiplied unchecked
  // would succeed.
  CHECK(std::calloc(huge / 2 + 1, 2) == nullptr && errno == ENOMEM);
  errno = 0;
  CHECK(std::malloc(huge) == nullptr && errno == ENOMEM);
}

void forkChildAllocates() {
  pid_t child = fork();
  if (child == 0) {
    std::string text(100000, 'x');
    std::vector<std::string> copies(10, text);
    // _exit skips the flush of stdio buffers copied from the parent, whose text could otherwise be
    // printed twice.
    _exit(copies[9].size() == 100000 && followsTheSizeTable() ? 0 : 1);
  }
  int status = 0;
  CHECK(waitpid(child, &status, 0) == child);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs action in a child with its descriptor 2 on a pipe; expects an abort
// whose message is exactly the given one.
void expectAbort(void (*action)(), const char *message) {
  int fds[2];
  CHECK(pipe(fds) == 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    action();
    _exit(0);
  }
  // While the parent held the write end open, read would never report the end of the data and the
  // loop would hang.
  close(fds[1]);
  std::string said;
  char buffer[256];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  CHECK(waitpid(child, &status, 0) == child);
  CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  CHECK(said == message);
  if (said != message) std::fprintf(stderr, "  the child said: %s", said.c_str());
}

// Volatile, so the compiler has to carry out the stores and loads and can't drop a malloc and free
// pair.
void *volatile opaque;

void freeTwice() {
  opaque = std::malloc(24);
  std::free(opaque);
  std::free(opaque);
}

void clobberTrailer() {
  auto *p = static_cast<unsigned char *>(std::malloc(24));
  // The first byte past the usable ones belongs to the trailing tag; flipping a bit changes it
  // whatever its value.
  p[malloc_usable_size(p)] ^= 1;
  opaque = p;
  std::free(opaque);
}

void allocateOnASecondThread() {
  // The main thread allocated first and so owns the heap; the worker's call is the foreign one.
  std::thread worker([] { opaque = std::malloc(10); });
  worker.join();
}

void abortPaths() {
  // Each action spoils or stops only its own child's copy of the heap, so the parent's stays
  // usable for the next.
  expectAbort(freeTwice, "free: memory block already freed (or never malloc'ed).\n");
  expectAbort(clobberTrailer, "free: clobbered space detected.\n");
  expectAbort(allocateOnASecondThread, "malloc: called from a second thread.\n");
}

}  // namespace

int main() {
  processMallocIsOurs();
  cppRuntime();
  accountsAndCommands();
  alignedAllocations();
  reallocGrowthAndCalloc();
  forkChildAllocates();
  abortPaths();
  if (failures) {
    std::fprintf(stderr, "heap_integration_test: %d checks failed\n", failures);
    return 1;
  }
  std::printf("heap_integration_test: all checks passed\n");
  return 0;
}
