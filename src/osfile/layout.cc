#include "osfile/layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "misc/assertion.h"
#include "misc/handlers.h"
#include "msgtable/message.h"

namespace {

// Longest line of a layout file, newline excluded. A longer line is an
// error: cutting it would give its tail a meaning of its own.
constexpr int32_t MAX_LINE = 4095;
constexpr off_t WHOLE_REST = INT64_MAX;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The pieces of text between the separators. With trim, blanks at the end
// of each piece are dropped: a line written with CR LF, or with blanks
// before a tab, reads as the line that store would write back.
std::vector<String> split(const String &text, char sep, bool trim) {
  std::vector<String> out;
  const char *s = toCharPtr(text);
  const int32_t n = text.length();
  int32_t start = 0;
  for (int32_t i = 0; i <= n; ++i) {
    if (i == n || s[i] == sep) {
      int32_t end = i;
      while (trim && end > start && blank(s[end - 1])) --end;
      out.emplace_back(s + start, end - start);
      start = i + 1;
    }
  }
  return out;
}

// A text that a stored line can hold as one field: a tab, newline, CR, NUL
// or comment mark, or a blank at its end, would change how the line reads
// back.
bool storable(const String &text) {
  const char *s = toCharPtr(text);
  const int32_t n = text.length();
  for (int32_t i = 0; i < n; ++i) {
    if (s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\0' || s[i] == '#') return false;
  }
  return n == 0 || !blank(s[n - 1]);
}

bool put(FILE *f, const String &text) { return std::fputs(toCharPtr(text), f) >= 0; }

// size rounded down to a multiple of bs, but not below least.
off_t rounded(off_t size, int32_t bs, off_t least) {
  const off_t r = size / bs * bs;
  return r < least ? least : r;
}

}  // namespace

LayoutSizeStatus parseLayoutSize(const String &text, off_t &bytes, char &badUnit) {
  const char *s = toCharPtr(text);
  const int32_t n = text.length();
  if (n == 0) {
    bytes = NULL_SIZE;
    return SIZE_OK;
  }
  off_t number = 0;
  int32_t i = 0;
  for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Past the limit in kilobytes already: stop growing so nothing wraps.
    if (number <= MAX_LAYOUT_SIZE) number = number * 10 + (s[i] - '0');
  }
  if (i == 0) {  // no number at all
    badUnit = s[0];
    return SIZE_BAD_UNIT;
  }
  off_t unit = 1024;
  if (i < n) {
    switch (s[i]) {
      case 'k':
      case 'K': unit = 1024; break;
      case 'm':
      case 'M': unit = off_t{1024} * 1024; break;
      case 'g':
      case 'G': unit = off_t{1024} * 1024 * 1024; break;
      default: badUnit = s[i]; return SIZE_BAD_UNIT;
    }
    ++i;
  }
  if (i < n) {  // nothing may follow the unit letter
    badUnit = s[i];
    return SIZE_BAD_UNIT;
  }
  if (number > MAX_LAYOUT_SIZE || number * unit > MAX_LAYOUT_SIZE) return SIZE_TOO_LARGE;
  bytes = number * unit;
  return SIZE_OK;
}

// -- entries ---------------------------------------------------------------

PhysLayoutEntry::PhysLayoutEntry(const String &pattern, int32_t line)
    : pattern_(pattern), regexp_(pattern), line_(line) {}

String PhysLayoutEntry::part(int32_t i) const {
  OB_ASSERT(i >= 0 && i < nParts());
  const String &dir = directory(i);
  return suffix_.length() > 0 ? dir + "/" + suffix_ : dir;
}

bool PhysLayoutEntry::matches(const String &logicalName) const {
  return static_cast<bool>(regexp_) && regexp_.match(logicalName);
}

bool PhysLayoutEntry::storeHead(FILE *f, const char *kind) const {
  return put(f, pattern_) && std::fprintf(f, "\t%s\t", kind) >= 0;
}

PackedEntry::PackedEntry(const String &pattern, const String &dir, int32_t line)
    : PhysLayoutEntry(pattern, line), dir_(dir) {}

std::unique_ptr<PhysLayoutEntry> PackedEntry::clone() const { return std::make_unique<PackedEntry>(*this); }

int32_t PackedEntry::locate(off_t &, int32_t, off_t &left) const {
  left = WHOLE_REST;
  return 0;
}

// The suffix is written as part of the directory, so that the entry reads
// back naming the same place.
bool PackedEntry::store(FILE *f) const { return storeHead(f, "PACKED") && put(f, part(0)) && put(f, "\n"); }

RoundRobinEntry::RoundRobinEntry(const String &pattern, const String &stripeText, off_t stripe,
                                 std::vector<String> dirs, int32_t line)
    : PhysLayoutEntry(pattern, line), dirs_(std::move(dirs)), stripeText_(stripeText), stripe_(stripe) {}

std::unique_ptr<PhysLayoutEntry> RoundRobinEntry::clone() const { return std::make_unique<RoundRobinEntry>(*this); }

int32_t RoundRobinEntry::locate(off_t &offset, int32_t bs, off_t &left) const {
  OB_ASSERT_TEXT(bs > 0, "bs > 0");
  const off_t n = static_cast<off_t>(dirs_.size());
  OB_ASSERT_TEXT(n != 0, "nparts != 0");
  const off_t s = rounded(stripe_, bs, off_t{2} * bs);
  const off_t stripeNo = offset / s;
  const off_t within = offset % s;
  offset = s * (stripeNo / n) + within;
  left = s - within;
  return static_cast<int32_t>(stripeNo % n);
}

bool RoundRobinEntry::store(FILE *f) const {
  bool good = storeHead(f, "ROUNDROBIN") && put(f, stripeText_) && put(f, "\t");
  for (int32_t i = 0; good && i < nParts(); ++i) good = (i == 0 || put(f, ",")) && put(f, part(i));
  return good && put(f, "\n");
}

RangedEntry::RangedEntry(const String &pattern, std::vector<Range> ranges, int32_t line)
    : PhysLayoutEntry(pattern, line), ranges_(std::move(ranges)) {}

std::unique_ptr<PhysLayoutEntry> RangedEntry::clone() const { return std::make_unique<RangedEntry>(*this); }

int32_t RangedEntry::locate(off_t &offset, int32_t bs, off_t &left) const {
  OB_ASSERT_TEXT(bs > 0, "bs > 0");
  OB_ASSERT_TEXT(!ranges_.empty(), "nparts != 0");
  off_t base = 0;
  const int32_t last = nParts() - 1;
  for (int32_t i = 0; i < last; ++i) {
    const off_t len = rounded(ranges_[static_cast<size_t>(i)].size, bs, i == 0 ? off_t{2} * bs : off_t{bs});
    if (offset < base + len) {
      offset -= base;
      left = len - offset;
      return i;
    }
    base += len;
  }
  offset -= base;
  left = WHOLE_REST;
  return last;
}

bool RangedEntry::store(FILE *f) const {
  bool good = storeHead(f, "RANGED");
  for (int32_t i = 0; good && i < nParts(); ++i) {
    const Range &r = ranges_[static_cast<size_t>(i)];
    const String dir = part(i);
    // The size follows the last ':' of an item: a directory holding a ':'
    // keeps an empty size after it, or it would read back as dir and size;
    // so does one ending in a blank, which the end of the line would lose.
    const int32_t n = dir.length();
    const bool colon = r.sizeText.length() > 0 || dir.index(':') >= 0 || (n > 0 && blank(toCharPtr(dir)[n - 1]));
    good = (i == 0 || put(f, ",")) && put(f, dir) && (!colon || (put(f, ":") && put(f, r.sizeText)));
  }
  return good && put(f, "\n");
}

// -- the layout --------------------------------------------------------------

PhysLayout::PhysLayout(const String &fileName) : fileName_(fileName) { load(); }

PhysLayout::~PhysLayout() { store(); }

void PhysLayout::load() {
  FILE *f = std::fopen(toCharPtr(fileName_), "re");
  if (f == nullptr) {
    if (errno != ENOENT) {
      ok_ = false;
      return;
    }
    const int fd = ::open(toCharPtr(fileName_), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    return;
  }
  char *buf = nullptr;
  size_t cap = 0;
  int32_t line = 0;
  for (ssize_t n; (n = getline(&buf, &cap, f)) >= 0;) {
    ++line;
    if (n > 0 && buf[n - 1] == '\n') --n;
    if (n > MAX_LINE) {
      error(libMsg("CNFLINETOOLONG", "%s: line %ld is longer than %ld characters."), toCharPtr(fileName_), line,
            MAX_LINE);
      ok_ = false;
      break;
    }
    // A NUL would cut the text where the system opens it, not where it is
    // stored: such a line names no part safely.
    if (std::memchr(buf, '\0', static_cast<size_t>(n)) != nullptr) {
      ok_ = malformed(line);
      break;
    }
    const char *hash = static_cast<const char *>(std::memchr(buf, '#', static_cast<size_t>(n)));
    if (hash != nullptr) n = hash - buf;
    while (n > 0 && blank(buf[n - 1])) --n;
    if (n == 0) continue;
    if (!parseLine(String(buf, static_cast<int32_t>(n)), line)) {
      ok_ = false;
      break;
    }
  }
  if (std::ferror(f)) ok_ = false;  // e.g. a directory: opened, but unreadable
  std::free(buf);
  std::fclose(f);
}

bool PhysLayout::malformed(int32_t line) {
  error(libMsg("CNFMALFORMED2", "%s: line %ld has an empty key."), toCharPtr(fileName_), line);
  return false;
}

bool PhysLayout::parseSize(const String &text, int32_t line, off_t &bytes) {
  char unit = 0;
  switch (parseLayoutSize(text, bytes, unit)) {
    case SIZE_OK: return true;
    case SIZE_TOO_LARGE:
      error(libMsg("BADAMOUNT", "%S: line %ld: a size may not exceed %ld bytes."), &fileName_, line,
            static_cast<int32_t>(MAX_LAYOUT_SIZE));
      return false;
    case SIZE_BAD_UNIT: {
      const char letter[2] = {unit, '\0'};
      error(libMsg("BADUNIT", "%S: line %ld: unknown size unit \"%s\"."), &fileName_, line, letter);
      return false;
    }
  }
  return false;
}

bool PhysLayout::parseLine(const String &text, int32_t line) {
  const std::vector<String> fields = split(text, '\t', true);
  auto field = [&](size_t i) { return i < fields.size() ? fields[i] : String(); };
  const String pattern = field(0);
  if (pattern.length() == 0 || !LRegExp(pattern)) return malformed(line);
  const String kind = field(1).toUpper();
  if (kind == "PACKED") {
    if (field(2).length() == 0) return malformed(line);
    entries_.push_back(std::make_unique<PackedEntry>(pattern, field(2), line));
    return true;
  }
  if (kind == "ROUNDROBIN") {
    if (field(2).length() == 0 || field(3).length() == 0) return malformed(line);
    std::vector<String> dirs = split(field(3), ',', false);
    for (const String &d : dirs) {
      if (d.length() == 0) return malformed(line);
    }
    off_t stripe = 0;
    if (!parseSize(field(2), line, stripe)) return false;
    entries_.push_back(std::make_unique<RoundRobinEntry>(pattern, field(2), stripe, std::move(dirs), line));
    return true;
  }
  if (kind == "RANGED") {
    const String list = field(2);
    if (list.length() == 0) return malformed(line);
    std::vector<RangedEntry::Range> ranges;
    for (const String &item : split(list, ',', false)) {
      const int32_t colon = item.backIndex(':');
      RangedEntry::Range r{colon < 0 ? item : item(0, colon), colon < 0 ? String() : item(colon + 1), NULL_SIZE};
      if (r.dir.length() == 0) return malformed(line);
      if (!parseSize(r.sizeText, line, r.size)) return false;
      ranges.push_back(std::move(r));
    }
    for (size_t i = 0; i < ranges.size(); ++i) {
      if ((ranges[i].size == NULL_SIZE) != (i + 1 == ranges.size())) {
        error(libMsg(
                  "LASTMUSTBENULL",
                  "%S: line %ld: in the ranges %S of %S every range but the last needs a size, and the last has none."),
              &fileName_, line, &list, &pattern);
        return false;
      }
    }
    entries_.push_back(std::make_unique<RangedEntry>(pattern, std::move(ranges), line));
    return true;
  }
  return malformed(line);
}

PhysLayoutEntry *PhysLayout::find(const String &logicalName, int32_t from) const {
  for (int32_t i = from < 0 ? 0 : from; i < nEntries(); ++i) {
    if (entries_[static_cast<size_t>(i)]->matches(logicalName)) return entries_[static_cast<size_t>(i)].get();
  }
  return nullptr;
}

int32_t PhysLayout::addPackedEntry(const String &pattern, const String &dir, const String &suffix) {
  if (pattern.length() == 0 || dir.length() == 0 || !storable(pattern) || !storable(dir) || !storable(suffix)) {
    return -1;
  }
  auto e = std::make_unique<PackedEntry>(pattern, dir, 0);
  if (suffix.length() > 0) e->suffix(suffix);
  entries_.push_back(std::move(e));
  modified_ = true;
  return nEntries() - 1;
}

void PhysLayout::delEntry(int32_t i) {
  OB_ASSERT(i >= 0 && i < nEntries());
  entries_.erase(entries_.begin() + i);
  modified_ = true;
}

PhysLayoutEntry *PhysLayout::entry(int32_t i) const {
  OB_ASSERT(i >= 0 && i < nEntries());
  return entries_[static_cast<size_t>(i)].get();
}

int PhysLayout::store() {
  if (!modified_ || !ok_) return 0;
  const std::string name = toCharPtr(fileName_);
  const size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  // Same directory, so the rename cannot cross file systems; mkostemp
  // creates it exclusively, so nobody else's file is ever written.
  std::string tmp = dir + "/." + base + ".XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    error(libMsg("CANTOPENFILE", "Cannot create the file %s."), name.c_str());
    return -1;
  }
  bool good = fchmod(fd, 0644) == 0;
  FILE *f = fdopen(fd, "w");
  if (f == nullptr) {
    ::close(fd);
    good = false;
  }
  for (size_t i = 0; good && i < entries_.size(); ++i) good = entries_[i]->store(f);
  good = good && std::fflush(f) == 0 && fsync(fd) == 0;
  if (f != nullptr) good = std::fclose(f) == 0 && good;
  good = good && std::rename(tmp.c_str(), name.c_str()) == 0;
  if (!good) {
    const int err = errno;
    ::unlink(tmp.c_str());
    error(libMsg("CNFWRITEFAILED", "%s: cannot be rewritten: %s."), name.c_str(), std::strerror(err));
    return -1;
  }
  // The rename itself lasts only once the directory is on disk.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  modified_ = false;
  return 0;
}
