#include "obsystem/obsmenu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "misc/assertion.h"
#include "misc/byteenc.h"
#include "misc/handlers.h"
#include "obsystem/obsystem.h"
#include "obwi/wi.h"
#include "obwi/wiexec.h"
#include "obwi/wimenu.h"

namespace {

String destinationHost;

// The smallest item record (type and four null Strings) and menu layout
// (two null Strings and two longs): a count is bounded by the bytes left.
constexpr long kMinRecord = 12;

// A String's text; null and the high value give "".
std::string text(const String &s) { return !s ? std::string() : std::string(toCharPtr(s), static_cast<size_t>(s.length())); }

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0); }

bool isHigh(const String &s) { return s.length() == String::HIGH_LENGTH; }

// The text a String shows as on the screen: "" for null, "(high value)" for
// the high value (a file may hold it), else its characters. Never the
// high value's (char*)1, which no C text function can read.
const char *shown(const String &s) { return isHigh(s) ? "(high value)" : toCharPtr(s); }

// A text read from a file and shown on the terminal: every control byte
// (which the window manager would take for a cursor move, an erase or the
// start of an escape sequence) becomes '?'. Null and the high value stay.
String standIns(const String &s) {
  if (!s || isHigh(s)) return s;
  const char *p = toCharPtr(s);
  const int32_t n = s.length();
  int32_t i = 0;
  while (i < n && !isControl(static_cast<unsigned char>(p[i]))) ++i;
  if (i == n) return s;
  std::string out(p, static_cast<size_t>(n));
  for (char &c : out) {
    if (isControl(static_cast<unsigned char>(c))) c = '?';
  }
  return String(out.data(), static_cast<int32_t>(out.size()));
}

bool cut(FILE *f) { return feof(f) != 0 || ferror(f) != 0; }

// The bytes from the file position to the end, or -1 when the file cannot
// tell (then only the reads bound the load).
long bytesLeft(FILE *fp) {
  const long at = ftell(fp);
  if (at < 0 || fseek(fp, 0, SEEK_END) != 0) return -1;
  const long end = ftell(fp);
  if (fseek(fp, at, SEEK_SET) != 0 || end < at) return -1;
  return end - at;
}

// A host is one word that cannot be taken for an option: no white space,
// quote or backslash (the command line is split into words), no leading
// "-".
bool isOneWordHost(const std::string &host) {
  if (host.empty() || host[0] == '-') return false;
  for (char c : host) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '"' || c == '\'' ||
        c == '\\') {
      return false;
    }
  }
  return true;
}

int storeString(FILE *fp, const String &s) { return stString(fp, s); }

// The getter and execute callback of a menu's pop-up.
char *getOptx(void *menu, int32_t i) {
  const ObSMenu *m = static_cast<const ObSMenu *>(menu);
  if (i < 1 || i > m->nItems()) return nullptr;
  const String &d = m->item(i - 1)->descr();
  // A description that is null shows as an empty line (a null would end
  // the menu's lines early), the high value as its text.
  return const_cast<char *>(shown(d));
}

int execCom(void *menu, int32_t index) {
  ObSMenu *m = static_cast<ObSMenu *>(menu);
  return index >= 0 && index < m->nItems() ? m->item(index)->execute() : -1;
}

}  // namespace

// ---- MItem ----

MItem::MItem(int32_t type, ObSMenu *parent, const String &descr, const String &command, const String &arguments,
             const String &host)
    : type_(type), descr_(descr), command_(command), arguments_(arguments), parent_(parent), host_(host) {}

int32_t MItem::store(FILE *fp) {
  const bool ok = stInt(fp, type_) == 0 && storeString(fp, descr_) == 0 && storeString(fp, command_) == 0 &&
                  storeString(fp, arguments_) == 0 && storeString(fp, host_) == 0;
  return ok ? 0 : -1;
}

int32_t MItem::load(FILE *) { return 0; }

MnItem *MItem::menuItem() { return nullptr; }

MItem *MItem::build(ObSMenu *parent, int32_t type, const String &descr, const String &command,
                    const String &arguments, const String &host) {
  switch (type) {
    case WCMD_ITEM:
      return new WCmdItem(parent, descr, command, arguments, host);
    case MN_ITEM:
      return new MnItem(parent, descr, command, arguments, host);
    case SHELL_ITEM:
      return new ShellItem(parent, descr, command, arguments, host);
    case PIPE_ITEM:
      return new PipeItem(parent, descr, command, arguments, host);
    case VEXRUN_ITEM:
      return new VexRunItem(parent, descr, command, arguments, host);
    default:
      OB_ASSERT_TEXT(type >= WCMD_ITEM && type <= VEXRUN_ITEM, "type >= 0 && type <= 4");
      return nullptr;
  }
}

MItem *MItem::loadItem(FILE *fp, ObSMenu *menu) {
  const int32_t type = ldInt(fp);
  const String descr = standIns(ldString(fp));
  const String command = ldString(fp);
  const String arguments = ldString(fp);
  const String host = ldString(fp);
  if (cut(fp) || type < WCMD_ITEM || type > VEXRUN_ITEM) return nullptr;
  MItem *item = build(menu, type, descr, command, arguments, host);
  if (item->load(fp) != 0) {
    delete item;
    return nullptr;
  }
  return item;
}

void MItem::destHost(const String &host) { destinationHost = host; }
const String &MItem::destHost() { return destinationHost; }

String MItem::line() const {
  const std::string l = text(command_) + " " + text(arguments_);
  return String(l.c_str());
}

int32_t MItem::runCommand(const String &commandLine, const char *failKey) const {
  std::string l = text(commandLine);
  const std::string host = !destinationHost.isNull() ? text(destinationHost) : text(host_);
  const bool hosted = !destinationHost.isNull() || !host_.isNull();
  bool ok = true;
  if (hosted) {
    ok = isOneWordHost(host);
    l = "quellan " + host + " " + l;
  }
  if (ok) ok = WiExecCmd(shown(descr_), l.c_str()) != -1;
  if (ok) return 0;
  warning(ObSystem::msg(failKey), text(command_).c_str());
  return -1;
}

int32_t WCmdItem::execute() { return runCommand(line(), "CANTEXECPROC"); }

int32_t VexRunItem::execute() {
  // The options come before the form.
  const std::string l = "vexrun -b " + text(arguments_) + " " + text(command_);
  return runCommand(String(l.c_str()), "CANTEXECFORM");
}

int32_t ShellItem::execute() { return ExecShell(toCharPtr(line())); }

int32_t PipeItem::execute() { return ExecPipe(toCharPtr(line()), -1, -1, 0, shown(descr_)); }

MnItem::~MnItem() { delete child_; }

void MnItem::child(ObSMenu *menu) {
  if (menu == child_) return;
  delete child_;
  child_ = menu;
}

int32_t MnItem::execute() {
  OB_ASSERT_TEXT(child_ != nullptr, "child() != 0");
  const int32_t r = child_->execute();
  if (parent_ != nullptr) WiSetAplHelp(shown(parent_->name()), "");
  return r;
}

int32_t MnItem::store(FILE *fp) {
  if (MItem::store(fp) != 0) return -1;
  if (child_ != nullptr) return child_->store(fp);
  // A sub-menu item without its menu stores an empty one, so that the file
  // stays readable.
  return ObSMenu(String(), String()).store(fp);
}

int32_t MnItem::load(FILE *fp) {
  OB_ASSERT_TEXT(child_ == nullptr, "child() == 0");
  ObSMenu *menu = new ObSMenu(String(), String());
  menu->level_ = parent_ != nullptr ? parent_->level_ + 1 : 1;
  if (menu->load(fp) != 0) {
    delete menu;
    return -1;
  }
  child_ = menu;
  return 0;
}

// ---- ObSMenu ----

ObSMenu::~ObSMenu() { clear(); }

void ObSMenu::clear() {
  for (int32_t i = 0; i < items_.dim(); ++i) delete items_[i];
  items_.reAlloc(0);
  width_ = 0;
}

void ObSMenu::add(MItem *item) {
  OB_ASSERT_TEXT(item != nullptr, "item != 0");
  items_.ins(items_.dim(), item);
  const int32_t len = static_cast<int32_t>(strlen(shown(item->descr())));
  if (len > width_) width_ = len;
}

int32_t ObSMenu::store(FILE *fp) const {
  OB_ASSERT_TEXT(fp != nullptr, "fp != 0");
  if (storeString(fp, name_) != 0 || storeString(fp, descr_) != 0 || stInt(fp, width_) != 0 ||
      stInt(fp, items_.dim()) != 0) {
    return -1;
  }
  for (int32_t i = 0; i < items_.dim(); ++i) {
    if (items_[i]->store(fp) != 0) return -1;
  }
  return 0;
}

int32_t ObSMenu::load(FILE *fp) {
  OB_ASSERT_TEXT(fp != nullptr, "fp != 0");
  clear();
  if (level_ > MAX_LEVEL) return -1;
  const String name = standIns(ldString(fp));
  const String descr = standIns(ldString(fp));
  const int32_t width = ldInt(fp);
  const int32_t count = ldInt(fp);
  // (Measuring the rest moves the position, which clears the end mark.)
  if (cut(fp) || width < 0 || width > MAX_WIDTH || count < 0) return -1;
  const long left = bytesLeft(fp);
  if (left >= 0 && count > left / kMinRecord) return -1;
  for (int32_t i = 0; i < count; ++i) {
    MItem *item = MItem::loadItem(fp, this);
    if (item == nullptr) {
      clear();
      return -1;
    }
    items_.ins(items_.dim(), item);
    // A width of 0 beside a description that shows is no width that adding
    // the items could give: the file is damaged.
    if (width == 0 && *shown(item->descr()) != '\0') {
      clear();
      return -1;
    }
  }
  name_ = name;
  descr_ = descr;
  width_ = width;
  return 0;
}

int32_t ObSMenu::execute() {
  WiSetAplHelp(shown(name_), "");
  if (items_.dim() == 0) {
    warningText(ObSystem::msg("MENUNOTOPTS"));
    return -1;
  }
  if (items_.dim() == 1) return items_[0]->execute();
  return PopUpMenu(items_.dim() + 2, width_ + 2, shown(descr_), getOptx, this, execCom, this, 5);
}

// ---- ObSystem's menu operations ----

void ObSystem::destHost(const String &host) { MItem::destHost(host); }

void ObSystem::storeMenu(ObSMenu *menu, const String &file) {
  OB_ASSERT_TEXT(menu != nullptr, "menu != ((void*)0)");
  // The new file is written beside the old one and takes its place only
  // when complete: a failed write keeps the old menu.
  std::string temp = text(file) + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  FILE *fp = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (fp == nullptr) {
    if (fd >= 0) {
      close(fd);
      unlink(temp.c_str());
    }
    error(msg("CANTOPEN"), text(file).c_str());
    return;
  }
  bool ok = fchmod(fd, 0644) == 0 && menu->store(fp) == 0 && fflush(fp) == 0 && fsync(fd) == 0;
  ok = fclose(fp) == 0 && ok;
  ok = ok && rename(temp.c_str(), text(file).c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    error(msg("CANTWRITE"), text(file).c_str());
  }
}

void ObSystem::loadMenu(ObSMenu *menu, const String &file) {
  OB_ASSERT_TEXT(menu != nullptr, "menu != ((void*)0)");
  // Opened without waiting (a FIFO would block the open until a writer
  // came); only a regular file is a menu file.
  const int fd = open(text(file).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  FILE *fp = fd < 0 ? nullptr : fdopen(fd, "rb");
  if (fp == nullptr) {
    if (fd >= 0) close(fd);
    error(msg("CANTOPEN"), text(file).c_str());
    return;
  }
  struct stat st {};
  if (!trustedFile(fd)) {
    fclose(fp);
    error(msg("UNTRUSTEDAUTH"), text(file).c_str());
    return;
  }
  int32_t r = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? menu->load(fp) : -1;
  // The menu is the whole file: bytes after it mean a count smaller than
  // the records that follow.
  if (r == 0 && fgetc(fp) != EOF) r = -1;
  fclose(fp);
  if (r != 0) {
    menu->clear();
    error(msg("BADMENUFILE"), text(file).c_str());
  }
}
