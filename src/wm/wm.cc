/*
 * Carries out numbered window calls: WmExec hands the code and the parameter block to the
 * installed WindowManager, whose exec takes its arguments from the slots and puts the result in
 * slot 0. Output goes into the screen model and reaches the display when a call shows it or waits
 * for a key. Three flags link the calls: left_ while another program has the terminal, redrawAll_
 * while a full redraw is due, unseenSize_ while the caller has yet to hear of a new size. Until
 * installWindowManager succeeds, WmExec does nothing.
 */
#include "wm/wm.h"

#include <cstring>
#include <memory>

#include "wm/wmfield.h"
#include "wm/wmkeys.h"
#include "wm/wmterminal.h"

namespace {

// Set only when no display was passed in. It is declared before manager so that at exit the
// manager, which uses the display, is destroyed first.
std::unique_ptr<WmTerminal> terminal;
std::unique_ptr<WindowManager> manager;

std::string boundedText(const char *s) { return s == nullptr ? std::string() : std::string(s, strnlen(s, WM_MAX_TITLE)); }

// A caller's buffer in a slot with its size in another: the text within
// the size, and the copy back cut to size - 1 and terminated.
std::string bufferText(const WmSlot &buf, const WmSlot &size) {
  // A negative size would become a huge length in the cast below.
  if (buf.p == nullptr || size.l <= 0) return std::string();
  const char *s = static_cast<const char *>(buf.p);
  return std::string(s, strnlen(s, static_cast<size_t>(size.l)));
}
void copyBack(const WmSlot &buf, const WmSlot &size, const std::string &text) {
  if (buf.p == nullptr || size.l <= 0) return;
  // With size 5, a text of 4 is copied whole and one of 5 is cut to 4; either way the terminator
  // lands at index 4.
  const size_t n = text.size() < static_cast<size_t>(size.l) ? text.size() : static_cast<size_t>(size.l) - 1;
  char *out = static_cast<char *>(buf.p);
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

WindowManager::WindowManager(WmDisplay &display, int32_t rows, int32_t cols)
    : display_(display), screen_(rows, cols) {}

// Only notes the new size; the drawing is left to the next show. While left_ is set the size is
// not looked at.
bool WindowManager::takeSize() {
  int32_t rows = 0, cols = 0;
  if (left_ || !display_.size(rows, cols) || (rows == screen_.rows() && cols == screen_.cols())) return false;
  screen_.resize(rows, cols);
  redrawAll_ = true;
  unseenSize_ = true;
  return true;
}

void WindowManager::show(bool full) {
  display_.show(screen_, full || redrawAll_);
  redrawAll_ = false;
}

// A resize key that leaves the size as it was only causes a full redraw. With resizes false (field
// editing) a real change is held back too, and unseenSize_ stays set so that the next code 23
// reports it.
int32_t WindowManager::readKey(bool resizes) {
  const int32_t rows = screen_.rows(), cols = screen_.cols();
  for (;;) {
    if (redrawAll_) show(true);
    const int32_t key = display_.readKey(screen_);
    if (key != WM_KEY_RESIZE) return key;
    takeSize();
    redrawAll_ = true;
    if (resizes && (screen_.rows() != rows || screen_.cols() != cols)) {
      show(true);
      unseenSize_ = false;
      return key;
    }
  }
}

void WindowManager::exec(int code, WmParBlock &par) {
  WmSlot *s = par.slot;
  int32_t result = 0;
  // A call that waits for a key takes the terminal back first.
  auto readKeys = [this] {
    if (left_) {
      display_.enter();
      // Cleared before takeSize, which returns at once while left_ is set.
      left_ = false;
      takeSize();
    }
  };
  // The size is taken on before the call runs, so that queries such as width and height answer for
  // the new one.
  if (code != 22) takeSize();
  switch (code) {
    case 2: result = screen_.create(s[0].l, s[1].l, s[2].l, s[3].l, s[4].l, s[5].l, s[6].l, s[7].s); break;
    case 3: screen_.remove(s[0].l); break;
    case 4: screen_.removeAll(); break;
    case 5: result = screen_.switchTo(s[0].l); break;
    case 6:
      if (!left_) show(false);
      break;
    case 7:
      if (!left_) show(true);
      break;
    case 8: screen_.setFrame(s[0].l, s[1].s); break;
    case 9: record_.statusLine = s[0].l; break;
    case 10: result = screen_.attr(); break;
    case 11: result = screen_.orgCol(s[0].l); break;
    case 12: result = screen_.orgRow(s[0].l); break;
    case 13: result = screen_.line(s[0].l); break;
    case 14: result = screen_.column(s[0].l); break;
    case 15: result = screen_.width(s[0].l); break;
    case 16: result = screen_.height(s[0].l); break;
    case 17: result = screen_.inChar(s[0].l, s[1].l); break;
    case 18: result = screen_.inAttr(s[0].l, s[1].l); break;
    case 19: result = screen_.tab(); break;
    case 20: screen_.setTab(s[0].l); break;
    case 21: result = screen_.parent(s[0].l); break;
    case 22:
      screen_.output(s[0].s);
      if (screen_.takeBell()) display_.bell();
      return;  // the library keeps slot 0 around the output
    case 23:
      readKeys();
      // A size taken on since the last key (by whatever call) may have
      // come after the caller laid out: it hears of it first.
      if (unseenSize_) {
        unseenSize_ = false;
        show(true);
        result = WM_KEY_RESIZE;
        break;
      }
      result = readKey(true);
      break;
    case 24: {
      readKeys();
      std::string text = bufferText(s[0], s[1]);
      // One byte is kept for the terminator: size 11 gives room for 10 characters.
      const size_t room = s[1].l > 0 ? static_cast<size_t>(s[1].l) - 1 : 0;
      wmEditField(
          screen_, [this] { show(false); }, [this] { return readKey(false); }, text, 0, room);
      copyBack(s[0], s[1], text);
      break;
    }
    case 25: copyBack(s[1], s[2], wmKeyName(s[0].l & 0xff)); break;
    case 26: record_.interrupts = s[0].l; break;
    case 27: result = screen_.current(); break;
    case 28:
      // The program has the terminal while it runs.
      if (!left_) show(false);
      display_.leave();
      left_ = true;
      record_.process = s[0].l;
      record_.processName = boundedText(s[1].s);
      record_.processTitle = boundedText(s[2].s);
      break;
    case 29:
      // After a match process is 0, so ending the same process twice gives -1 the second time.
      if (record_.process == 0 || s[0].l != record_.process) {
        result = -1;
        break;
      }
      record_.process = 0;
      if (left_) {
        display_.enter();
        left_ = false;
        takeSize();
      }
      show(true);
      break;
    case 30:
      if (left_) {
        display_.enter();
        left_ = false;
        takeSize();
        show(true);
      }
      break;
    case 31:
      if (!left_) {
        show(false);
        display_.leave();
        left_ = true;
      }
      break;
    case 32: {
      readKeys();
      // Slot 1 will point into field_, so that pointer holds only until the next code 32 or the
      // manager's removal. The copy is complete before field_ changes, so the earlier pointer may
      // be passed in again.
      field_ = s[1].s == nullptr ? std::string() : std::string(s[1].s, strnlen(s[1].s, WM_MAX_FIELD));
      const size_t room = s[8].l > 0 ? static_cast<size_t>(s[8].l) - 1 : 0;
      result = wmEditField(
          screen_, [this] { show(false); }, [this] { return readKey(false); }, field_, s[3].l, room);
      s[1].s = field_.c_str();
      break;
    }
    case 33: ++record_.aplHelpCalls; break;
    case 34:
      record_.aplHelpName = boundedText(s[0].s);
      record_.aplHelpText = boundedText(s[1].s);
      break;
    case 35: result = 0; break;  // windows belong to no process here
    case 36: record_.raw = s[0].l; break;
    case 37: result = left_ ? 0 : display_.keyReady() ? 1 : 0; break;
    case 38: record_.services = s[0].l; break;
    case 39: ++record_.moves; break;       // nothing moves: false
    case 40: ++record_.resizes; break;     // nothing resizes: false
    case 41: record_.service = boundedText(s[0].s); break;
    default: result = -1; break;
  }
  // Calls without a result leave 0 here, so the caller's first argument is gone after the call.
  s[0].l = result;
}

bool installWindowManager(WmDisplay *display, int32_t rows, int32_t cols) {
  // The old manager goes even if opening the terminal then fails.
  removeWindowManager();
  if (display == nullptr) {
    terminal = std::make_unique<WmTerminal>();
    if (!terminal->open()) {
      terminal.reset();
      return false;
    }
    display = terminal.get();
    rows = terminal->rows();
    cols = terminal->cols();
  }
  manager = std::make_unique<WindowManager>(*display, rows, cols);
  ExecWm = WmExec;
  return true;
}

void removeWindowManager() {
  // A handler set by someone else stays in place.
  if (ExecWm == WmExec) ExecWm = nullptr;
  manager.reset();
  terminal.reset();
}

WindowManager *windowManager() { return manager.get(); }

void WmExec(int code) {
  if (manager != nullptr) manager->exec(code, *wm_par);
}
