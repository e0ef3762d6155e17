// Fuzz target for menu files: ObSMenu::load of any bytes gives 0 or -1, an
// empty menu when it refuses, and a loaded menu stores back to a file that
// loads to the same bytes again. Each accepted menu is then executed in a
// headless window manager (the real one over a display that shows nothing
// and gives a short script of keys), so that every text a menu file can
// hold reaches the window manager's calls. The commands of the items never
// run: fork here makes a child that ends at once.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "misc/handlers.h"
#include "obsystem/obsmenu.h"
#include "testenv/startup.h"
#include "wm/wm.h"

// Every fork of the library (commands, pipes, shells) gives a child that
// ends at once with status 0: nothing from the input is ever run.
extern "C" pid_t fork(void) {
  const long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (pid == 0) _exit(0);
  return static_cast<pid_t>(pid);
}

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "obsmenu_fuzz: %s\n", what);
    abort();
  }
}

// Shows nothing; gives Down, Enter, a letter and Esc over and over, then
// -1 (which leaves every menu), at most kKeys keys a run.
class HeadlessDisplay : public WmDisplay {
 public:
  static constexpr int kKeys = 48;
  void show(const WmScreen &, bool) override {}
  int32_t readKey(WmScreen &) override {
    static const int32_t script[] = {135, 132, 'a', 129};
    return given_ < kKeys ? script[given_++ % 4] : -1;
  }
  bool keyReady() override { return given_ < kKeys; }
  void leave() override {}
  void enter() override {}
  void bell() override {}
  void reset() { given_ = 0; }

 private:
  int given_ = 0;
};

int quiet(int, const char *, const char *) { return 0; }

std::string storedBytes(const ObSMenu &m) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  check(f != nullptr && m.store(f) == 0, "store failed");
  fclose(f);
  std::string out(buf, size);
  free(buf);
  return out;
}

int loadBytes(ObSMenu &m, const std::string &bytes) {
  // fmemopen of no bytes is refused: an empty file is one NUL-less read.
  FILE *f = bytes.empty() ? fopen("/dev/null", "rb") : fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
  check(f != nullptr, "cannot open the input");
  const int r = m.load(f);
  fclose(f);
  return r;
}

HeadlessDisplay &display() {
  static HeadlessDisplay *d = [] {
    startFuzzProcess("obsmenu_fuzz");
    // A command's gate may meet a child that has already ended.
    signal(SIGPIPE, SIG_IGN);
    displayHandler(quiet);
    displayErrorHandler(quiet);
    HeadlessDisplay *made = new HeadlessDisplay;
    check(installWindowManager(made, 24, 80), "no window manager");
    return made;
  }();
  return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HeadlessDisplay &headless = display();
  const std::string input(reinterpret_cast<const char *>(data), size);
  ObSMenu menu{String(), String()};
  const int r = loadBytes(menu, input);
  check(r == 0 || r == -1, "load gives neither 0 nor -1");
  if (r != 0) {
    check(menu.nItems() == 0 && menu.width() == 0, "a refused load left items");
    return 0;
  }
  const std::string once = storedBytes(menu);
  ObSMenu again{String(), String()};
  check(loadBytes(again, once) == 0, "a stored menu does not load");
  check(storedBytes(again) == once, "a stored menu does not load to itself");
  headless.reset();
  menu.execute();
  WiDeleteAll();
  return 0;
}
