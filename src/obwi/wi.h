// The text window interface: C functions (Wi...) over text-mode windows kept
// by a window manager outside this library. Every call goes one of two ways:
// - remote, when a host has installed its front-end connection
//   (WiSetWindowServer; quellanClient() is then true): the call is a command
//   of that PrServerConnection, its arguments longs or C strings, its result
//   a long or a String read back;
// - local, otherwise: the arguments go into the parameter block wm_par and
//   the window manager's entry ExecWm(code) is called; results come back in
//   slot 0 of the block.
// With neither a front end nor a window manager a call does nothing and
// gives -1 (an empty text for the text results).
//
// Output to the current window is text with escape sequences (WiPrintf and
// the operations built on it). Locally it collects in a buffer of 1008
// characters that WiFlush hands to the window manager (code 22); every
// other window-manager call flushes it first, so the screen sees output and
// calls in the order they were made.
#pragma once

#include <cstddef>
#include <cstdint>

class PrServerConnection;

// One slot of the parameter block: a long or a pointer, 8 bytes.
union WmSlot {
  int32_t l;
  void *p;
  const char *s;
};
static_assert(sizeof(WmSlot) == 8);
constexpr int WM_PAR_SLOTS = 16;
struct WmParBlock {
  WmSlot slot[WM_PAR_SLOTS];
};
static_assert(sizeof(WmParBlock) == 128);

// The library's own block and the block in use (by default _wm_par).
extern WmParBlock _wm_par;
extern WmParBlock *wm_par;

// The window manager's entry: null until a host installs it.
using WmEntry = void (*)(int code);
extern WmEntry ExecWm;

// The output buffer's room, without its terminating NUL.
constexpr int WI_OUT_SIZE = 1008;

// Installs (or with nullptr removes) the process's window-server connection.
// Only a host program calls it; the connection stays the host's.
void WiSetWindowServer(PrServerConnection *conn);
PrServerConnection *WiWindowServer();

extern "C" {

// Text output.
int WiPutc(int c);
void WiFlush();
int WiPrintf(const char *fmt, ...);
int WiPuts(const char *s);

// Escape-sequence operations.
void WiScroll(int32_t n);
void WiSetAttr(int32_t attr);
void WiSetBackGr(int32_t attr);
void WiWrap(int32_t on);
void WiCursor(int32_t on);
void WiMoveTo(int32_t row, int32_t col);
void WiRMoveTo(int32_t drow, int32_t dcol);
void WiEraEol();
void WiEraEop();
void WiErase();
void WiEraLine();
void WiDelLines(int32_t a, int32_t b);
void WiInsLines(int32_t a, int32_t b);
void WiDelLine(int32_t n);
void WiInsLine(int32_t n);
void WiDelChar(int32_t a, int32_t b);
void WiInsChar(int32_t a, int32_t b);
void WiSetScroll(int32_t top, int32_t bottom, int32_t left, int32_t right);
void WiKHelp(int32_t key);

// Window-manager calls. Results: the call's long, -1 without a window
// manager or front end.
int32_t WiCreate(int32_t parent, int32_t row, int32_t col, int32_t height, int32_t width, int32_t attr,
                 const char *title, int32_t background);
void WiDelete(int32_t w);
void WiDeleteAll();
int32_t WiSwitchTo(int32_t w);
void WiRefresh();
void WiRedraw();
void WiSetBorder(int32_t attr, const char *title);
void WiStatusLine(int8_t on);
int32_t WiGetAttr();
int32_t WiOrgCol(int32_t w);
int32_t WiOrgRow(int32_t w);
int32_t WiLine(int32_t w);
int32_t WiCol(int32_t w);
int32_t WiWidth(int32_t w);
int32_t WiHeight(int32_t w);
int32_t WiInChar(int32_t row, int32_t col);
int32_t WiInAttr(int32_t row, int32_t col);
int32_t WiGetTab();
void WiSetTab(int32_t t);
int32_t WiParent(int32_t w);
int32_t WiGetc();
// The text comes into buf, cut to size - 1 characters and NUL-terminated;
// buf's current text (read within size) is the starting text. Returns buf.
char *WiGets(char *buf, size_t size);
// The key's name into buf, as WiGets. Returns buf.
char *WiKeyHelp(int8_t key, char *buf, size_t size);
void WiInterrupts(int32_t on);
int32_t WiCurrent();
int32_t WiCreateProces(int32_t pid, const char *name, const char *title, int32_t flag);
int32_t WiDeleteProces(int32_t pid);
void WiSettty();
void WiResettty();
// One-line field input: the edited text into buffer (cut to size and
// NUL-terminated); the result is the key that ended the input.
int32_t WiGetField(int16_t mode, char *buffer, size_t size, int32_t n1, int32_t width, int16_t n2, int32_t n3,
                   const char *text1, const char *text2);
void WiAplHelp();
void WiSetAplHelp(const char *name, const char *text);
int32_t WiProcess(int32_t w);
void WiSetRaw(int32_t on);
int32_t WiKeyReady();
void WiSetServices(int8_t s);
bool WiMove(int32_t w);
bool WiResize(int32_t w);
int32_t WiService(const char *p);
int32_t WiDefPar();
void WiSetDefPar(int32_t w);

}  // extern "C"

// Local slot layout of the calls with a buffer (the size goes in the next
// free slot; the window manager writes at most size - 1 characters and a NUL):
// WiGets 24: slot 0 buffer, slot 1 size.
// WiKeyHelp 25: slot 0 key, slot 1 buffer, slot 2 size.
// WiGetField 32: slot 0 mode, 1 buffer, 2 n1, 3 width, 4 n2, 5 n3, 6 text1,
//   7 text2, 8 size; slot 1 comes back pointing at the edited text.
