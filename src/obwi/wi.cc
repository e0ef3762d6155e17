#include "obwi/wi.h"

#include <cstdarg>
#include <cstring>

#include "conn/prserverconn.h"
#include "misc/doformat.h"
#include "misc/processconfig.h"

WmParBlock _wm_par;
WmParBlock *wm_par = &_wm_par;
WmEntry ExecWm = nullptr;

namespace {

// Remote command of WiPutc's text.
constexpr int32_t CMD_TEXT = 29;
// Local code of WiFlush.
constexpr int WM_FLUSH = 22;

char outBuf[WI_OUT_SIZE + 1];
int outFill = 0;
int32_t defpar = 0;

PrServerConnection *server() { return static_cast<PrServerConnection *>(_processConfig()->windowClient); }

// A C text that stands for a String may be the high value's (char*)1, which
// no text function can read: it goes out as the high value's text.
const char *readable(const char *s) { return s == reinterpret_cast<const char *>(1) ? "(high value)" : s; }

void sendArg(PrServerConnection &c, int32_t v) { c << v; }
void sendArg(PrServerConnection &c, const char *s) { c << readable(s); }
void putSlot(int k, int32_t v) { wm_par->slot[k].l = v; }
void putSlot(int k, const char *s) { wm_par->slot[k].s = readable(s); }

// Sends a command with its arguments (then flushes when asked) and, when
// there is one, reads its long result.
template <class... A>
int32_t remote(PrServerConnection &c, int32_t cmd, bool flushAfter, bool hasResult, A... args) {
  c(cmd);
  (sendArg(c, args), ...);
  if (flushAfter) c.flush();
  return hasResult ? c.result() : 0;
}

// Output first, then the arguments into slots 0, 1, ... and the call.
// False when no window manager is installed.
template <class... A>
bool local(int code, A... args) {
  if (ExecWm == nullptr) return false;
  WiFlush();
  int k = 0;
  (putSlot(k++, args), ...);
  ExecWm(code);
  return true;
}

// The common form: remote command or local code, a long result (-1 without
// either way).
template <class... A>
int32_t call(int32_t cmd, int code, bool flushAfter, bool hasResult, A... args) {
  if (PrServerConnection *c = server()) return remote(*c, cmd, flushAfter, hasResult, args...);
  if (!local(code, args...)) return -1;
  return wm_par->slot[0].l;
}

// The low byte of a byte result; -1 stays -1.
int32_t byteResult(int32_t r) { return r == -1 ? -1 : static_cast<unsigned char>(r); }

// A caller's buffer holds a text within size (it need not be terminated).
String currentText(const char *buf, size_t size) {
  if (buf == nullptr || size == 0) return String();
  // A String carries at most 65,534 characters (65,535 is the high value).
  constexpr size_t kMaxText = 65534;
  return String(buf, static_cast<int32_t>(strnlen(buf, size < kMaxText ? size : kMaxText)));
}

// Copies text into buf, cut to size - 1 characters and NUL-terminated.
void copyInto(char *buf, size_t size, const char *text, size_t len) {
  if (buf == nullptr || size == 0) return;
  if (len > size - 1) len = size - 1;
  if (len > 0) memmove(buf, text, len);
  buf[len] = '\0';
}
void copyInto(char *buf, size_t size, const String &s) {
  const size_t len = !s ? 0 : static_cast<size_t>(s.length());
  copyInto(buf, size, toCharPtr(s), len);
}

// The size of a caller's buffer in a slot.
int32_t slotSize(size_t size) { return static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size); }

// A command with one argument whose String result is copied into buf.
template <class A>
char *remoteText(PrServerConnection &c, int32_t cmd, const A &arg, char *buf, size_t size) {
  c(cmd);
  c << arg;
  c.flush();
  String got;
  c >> got;
  copyInto(buf, size, got);
  return buf;
}

// A local call that reads buf's text and writes into it within size;
// without a window manager the text is empty. The terminator is ours anyway.
template <class... A>
char *localText(char *buf, size_t size, int code, A... args) {
  if (buf == nullptr || size == 0) return buf;
  if (local(code, args...)) {
    buf[size - 1] = '\0';
  } else {
    buf[0] = '\0';
  }
  return buf;
}

int putFromFormat(int c, void *) {
  WiPutc(c);
  return 0;
}

}  // namespace

void WiSetWindowServer(PrServerConnection *conn) { _processConfig()->windowClient = conn; }
PrServerConnection *WiWindowServer() { return server(); }

extern "C" {

int WiPutc(int c) {
  const char ch = static_cast<char>(c);
  if (PrServerConnection *conn = server()) {
    if (conn->currCmd() != CMD_TEXT) (*conn)(CMD_TEXT);
    // The packet's flush closes the packed string with a NUL: a NUL of the
    // text would end it early.
    if (ch != '\0') conn->putC(ch);
    return c;
  }
  if (ch == '\0') return c;
  if (outFill >= WI_OUT_SIZE) WiFlush();
  outBuf[outFill++] = ch;
  return c;
}

void WiFlush() {
  if (server() != nullptr || outFill == 0) return;
  outBuf[outFill] = '\0';
  outFill = 0;
  if (ExecWm == nullptr) return;
  const WmSlot saved = wm_par->slot[0];
  wm_par->slot[0].s = outBuf;
  ExecWm(WM_FLUSH);
  wm_par->slot[0] = saved;
}

int WiPrintf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int32_t n = doFormat(putFromFormat, nullptr, fmt, args);
  va_end(args);
  return n;
}

int WiPuts(const char *s) { return WiPrintf("%s", s); }

void WiScroll(int32_t n) { WiPrintf("%\033[%dy", n); }
void WiSetAttr(int32_t attr) { WiPrintf("%\033[%d;%dz", static_cast<int>(static_cast<int16_t>(attr >> 15)), attr & 0x7fff); }
void WiSetBackGr(int32_t attr) {
  WiPrintf("%\033[%d;%dF", static_cast<int>(static_cast<int16_t>(attr >> 15)), attr & 0x7fff);
}
void WiWrap(int32_t on) { WiPrintf("\033[7%c", on == 1 ? 'h' : 'l'); }
void WiCursor(int32_t on) { WiPrintf("\033[5%c", on != 0 ? 'h' : 'l'); }
void WiMoveTo(int32_t row, int32_t col) { WiPrintf("\033[%d;%dH", row + 1, col + 1); }
void WiRMoveTo(int32_t drow, int32_t dcol) { WiPrintf("\033[%d;%df", drow, dcol); }
void WiEraEol() { WiPrintf("\033[K"); }
void WiEraEop() { WiPrintf("\033[J"); }
void WiErase() { WiPrintf("\033[2J"); }
void WiEraLine() { WiPrintf("\033[2K"); }
void WiDelLines(int32_t a, int32_t b) { WiPrintf("\033[%d;%dM", a, b); }
void WiInsLines(int32_t a, int32_t b) { WiPrintf("\033[%d;%dL", a, b); }
void WiDelLine(int32_t n) { WiDelLines(1, n); }
void WiInsLine(int32_t n) { WiInsLines(1, n); }
void WiDelChar(int32_t a, int32_t b) { WiPrintf("\033[%d;%dP", a, b); }
void WiInsChar(int32_t a, int32_t b) { WiPrintf("\033[%d;%d(", a, b); }
void WiSetScroll(int32_t top, int32_t bottom, int32_t left, int32_t right) {
  WiPrintf("\033[%d;%d;%d;%dr", top + 1, bottom + 1, left + 1, right + 1);
}
void WiKHelp(int32_t key) { WiPrintf("\033[%dk", key & 0xff); }

int32_t WiCreate(int32_t parent, int32_t row, int32_t col, int32_t height, int32_t width, int32_t attr,
                 const char *title, int32_t background) {
  if (PrServerConnection *c = server()) return remote(*c, 6, false, true, parent, row, col, height, width, attr, title, background);
  // Locally the background comes before the title.
  if (!local(2, parent, row, col, height, width, attr, background, title)) return -1;
  return wm_par->slot[0].l;
}

void WiDelete(int32_t w) { call(9, 3, true, false, w); }
void WiDeleteAll() { call(10, 4, true, false); }
int32_t WiSwitchTo(int32_t w) { return call(41, 5, false, true, w); }
void WiRefresh() { call(31, 6, true, false); }
void WiRedraw() { call(30, 7, true, false); }
void WiSetBorder(int32_t attr, const char *title) { call(36, 8, true, false, attr, title); }
void WiStatusLine(int8_t on) { call(43, 9, true, false, static_cast<int32_t>(on)); }
int32_t WiGetAttr() { return call(44, 10, false, true); }
int32_t WiOrgCol(int32_t w) { return call(25, 11, false, true, w); }
int32_t WiOrgRow(int32_t w) { return call(26, 12, false, true, w); }
int32_t WiLine(int32_t w) { return call(23, 13, false, true, w); }
int32_t WiCol(int32_t w) { return call(5, 14, false, true, w); }
int32_t WiWidth(int32_t w) { return call(42, 15, false, true, w); }
int32_t WiHeight(int32_t w) { return call(17, 16, false, true, w); }
int32_t WiInChar(int32_t row, int32_t col) { return byteResult(call(19, 17, false, true, row, col)); }
int32_t WiInAttr(int32_t row, int32_t col) { return call(45, 18, false, true, row, col); }
int32_t WiGetTab() { return call(15, 19, false, true); }
void WiSetTab(int32_t t) { call(39, 20, true, false, t); }
int32_t WiParent(int32_t w) { return call(27, 21, false, true, w); }
int32_t WiGetc() { return byteResult(call(13, 23, false, true)); }

char *WiGets(char *buf, size_t size) {
  if (PrServerConnection *c = server()) return remoteText(*c, 16, currentText(buf, size), buf, size);
  return localText(buf, size, 24, buf, slotSize(size));
}

char *WiKeyHelp(int8_t key, char *buf, size_t size) {
  if (PrServerConnection *c = server()) return remoteText(*c, 21, static_cast<int32_t>(key), buf, size);
  return localText(buf, size, 25, static_cast<int32_t>(key), buf, slotSize(size));
}

void WiInterrupts(int32_t on) { call(20, 26, true, false, on); }
int32_t WiCurrent() { return call(8, 27, false, true); }

int32_t WiCreateProces(int32_t pid, const char *name, const char *title, int32_t flag) {
  if (PrServerConnection *c = server()) {
    // The rights the process lacks: 1 no add, 2 no delete, 4 no update.
    const int32_t lacks = (procAddPerm() ? 0 : 1) | (procDelPerm() ? 0 : 2) | (procUpdatePerm() ? 0 : 4);
    return remote(*c, 7, false, true, pid, name, title, flag, lacks);
  }
  if (!local(28, pid, name, title, flag)) return -1;
  return wm_par->slot[0].l;
}

int32_t WiDeleteProces(int32_t pid) { return call(11, 29, false, true, pid); }
void WiSettty() { call(40, 30, false, false); }
void WiResettty() { call(32, 31, true, false); }

int32_t WiGetField(int16_t mode, char *buffer, size_t size, int32_t n1, int32_t width, int16_t n2, int32_t n3,
                   const char *text1, const char *text2) {
  const String start = currentText(buffer, size);
  if (PrServerConnection *c = server()) {
    (*c)(14);
    *c << static_cast<int32_t>(mode) << start << n1 << width << static_cast<int32_t>(n2) << n3;
    *c << text1 << text2;
    String got;
    *c >> got;
    const int32_t key = c->result();
    copyInto(buffer, size, got);
    return key;
  }
  // The window manager reads the starting text from a copy that is surely
  // terminated.
  if (!local(32, static_cast<int32_t>(mode), toCharPtr(start), n1, width, static_cast<int32_t>(n2), n3, text1,
             text2, slotSize(size))) {
    return -1;
  }
  const int32_t key = wm_par->slot[0].l;
  const char *edited = wm_par->slot[1].s;
  if (edited != nullptr) copyInto(buffer, size, edited, strnlen(edited, size));
  return key;
}

void WiAplHelp() { call(4, 33, true, false); }
void WiSetAplHelp(const char *name, const char *text) { call(35, 34, true, false, name, text); }
int32_t WiProcess(int32_t w) { return call(28, 35, false, true, w); }
void WiSetRaw(int32_t on) { call(37, 36, true, false, on); }
int32_t WiKeyReady() { return call(22, 37, false, true); }
void WiSetServices(int8_t s) { call(38, 38, true, false, static_cast<int32_t>(s)); }
// Without a front end or window manager nothing moves.
bool WiMove(int32_t w) { return (server() != nullptr || ExecWm != nullptr) && call(24, 39, false, true, w) != 0; }
bool WiResize(int32_t w) { return (server() != nullptr || ExecWm != nullptr) && call(33, 40, false, true, w) != 0; }
int32_t WiService(const char *p) { return call(34, 41, false, true, p); }

int32_t WiDefPar() {
  if (PrServerConnection *c = server()) return remote(*c, 46, false, true);
  return defpar;
}

void WiSetDefPar(int32_t w) {
  if (PrServerConnection *c = server()) {
    remote(*c, 47, false, false, w);
    return;
  }
  defpar = w;
}

}  // extern "C"
