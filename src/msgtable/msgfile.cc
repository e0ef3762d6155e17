// MsgFile: finding a message file on the data path, loading its index and
// looking texts up. Every length and position read from the file is checked
// against the file's size before it is used, so a corrupt or truncated file
// can neither overrun a buffer nor loop; such a file is dropped whole (it
// then behaves like a missing one) with a warning.
#include "msgtable/msgfile.h"

#include <cerrno>
#include <cstring>

#include "misc/assertion.h"
#include "misc/environ.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "msgtable/msgformat.h"

MsgFile *MsgFile::head = nullptr;

namespace {

// The section names array grows in blocks of this many names.
constexpr int32_t SECTION_BLOCK = 8;
// The index's requested size.
constexpr int32_t INDEX_SIZE = 29;

String highValue() { return String(reinterpret_cast<const char *>(1)); }

String envText(const char *name) { return String(readEnvVar(name)); }

// DATADIR (when set and not empty), then the maker's resource directories
// for this program and its version, then the installation's data directory.
// Before start-up there is no program name, and the two directories named
// after the program are left out.
String searchPath() {
  String tolva = envText("TOLVA_NEXA");
  String path;
  String dataDir = envText("DATADIR");
  if (dataDir) path = dataDir + ":";
  if (processStarted()) {
    const String &app = appName();
    path += tolva + "/" + app + "-" + appVersion() + "/resources:";
    path += tolva + "/" + app + "/resources:";
  }
  path += tolva + "/resources:";
  path += envText("ORBALIS") + "/data";
  return path;
}

// Exactly n bytes at the file position; false on a short read.
bool readBytes(FILE *f, void *to, size_t n) { return std::fread(to, 1, n, f) == n; }

bool readU32(FILE *f, uint32_t *v) {
  unsigned char b[4];
  if (!readBytes(f, b, sizeof b)) return false;
  *v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  return true;
}

// A string of the file at the current position, whose bytes must end by
// limit (the file's size); false when it is short or runs past the end.
bool readString(FILE *f, int64_t limit, String *s) {
  unsigned char b[2];
  if (!readBytes(f, b, sizeof b)) return false;
  uint32_t n = uint32_t{b[0]} << 8 | b[1];
  if (n == 0) {
    *s = String();
    return true;
  }
  if (n == msgformat::HIGH_LENGTH) {
    *s = highValue();
    return true;
  }
  long at = std::ftell(f);
  if (at < 0 || at + int64_t{n} > limit) return false;
  String text;
  char *buf = text.getBuffer(static_cast<int32_t>(n));
  if (!readBytes(f, buf, n)) return false;
  *s = text;
  return true;
}

// A corrupt file is reported once, when it is dropped: through the output
// handlers once start-up has installed them (the library's own table exists
// by then), else on the standard error stream.
void reportCorrupt(const String &name, const char *why) {
  String text = "message file " + name + ".msg is corrupt (" + why + "); its texts are not used";
  if (handlersInstalled()) {
    warningText(text);
  } else {
    std::fprintf(stderr, "%s\n", toCharPtr(text));
  }
}

}  // namespace

int32_t MsgFileNodeKey::hash(const MsgFileNode &node, int32_t modulo) {
  if (modulo <= 0) return 0;
  int64_t h = (int64_t{node.section} * 65536 + hashVal(node.key, modulo)) % modulo;
  return static_cast<int32_t>(h < 0 ? h + modulo : h);
}

int MsgFileNodeKey::cmp(const MsgFileNode &a, const MsgFileNode &b) {
  if (a.section != b.section) return a.section < b.section ? -1 : 1;
  return ::cmp(a.key, b.key);
}

MsgFile *MsgFile::find(const String &name) {
  OB_ASSERT_TEXT(!name.isNull(), "m != NULL_STRING");
  for (MsgFile *f = head; f != nullptr; f = f->next) {
    if (f->fileName == name) {
      f->ref();
      return f;
    }
  }
  MsgFile *f = new MsgFile(name);
  f->ref();
  f->next = head;
  head = f;
  return f;
}

void MsgFile::dispose(MsgFile *file) { Resource::unRef(file); }

MsgFile::MsgFile(const String &name) : index(INDEX_SIZE), sectionMap(0, SECTION_BLOCK), fileName(name) {
  file = openDataDirFile(searchPath(), envText("LANGUAGE"), name + ".msg");
  if (file == nullptr) return;
  const char *why = nullptr;
  if (loadIndex(&why) == 0) return;
  // Dropped whole: no section or entry of a broken file stays visible.
  std::fclose(file);
  file = nullptr;
  fileSize = 0;
  for (int32_t i = sectionMap.dim() - 1; i >= 0; --i) {
    delete sectionMap.elem(i);
    sectionMap.del(i);
  }
  for (int32_t b = 0; b < index.modulo(); ++b) {
    while (HashNode *node = index.bucket(b)) index.del(static_cast<MsgFileNodeIntHashTab::Node *>(node)->key);
  }
  reportCorrupt(name, why);
}

MsgFile::~MsgFile() {
  MsgFile **link = &head;
  while (*link != nullptr && *link != this) link = &(*link)->next;
  OB_ASSERT_TEXT(*link == this, "aux->next == this");
  *link = next;
  if (file != nullptr) std::fclose(file);
  for (int32_t i = 0; i < sectionMap.dim(); ++i) delete sectionMap.elem(i);
}

int32_t MsgFile::loadIndex(const char **why) {
  if (std::fseek(file, 0, SEEK_END) != 0 || (fileSize = std::ftell(file)) < 0 ||
      std::fseek(file, 0, SEEK_SET) != 0) {
    *why = std::strerror(errno);
    return -1;
  }
  uint32_t indexPos = 0;
  if (!readU32(file, &indexPos)) {
    *why = "no header";
    return -1;
  }
  // The index holds at least its end mark, after the header.
  if (indexPos < uint32_t{msgformat::HEADER_SIZE} || int64_t{indexPos} + 4 > fileSize) {
    *why = "index position outside the file";
    return -1;
  }
  while (true) {
    String section;
    if (!readString(file, fileSize, &section)) {
      *why = "section names cut short";
      return -1;
    }
    if (section.isNull()) break;
    if (section.length() == String::HIGH_LENGTH) {
      *why = "a section name of length 0xFFFF";
      return -1;
    }
    addSection(section);
  }
  if (std::fseek(file, indexPos, SEEK_SET) != 0) {
    *why = "index position outside the file";
    return -1;
  }
  while (true) {
    uint32_t word = 0;
    if (!readU32(file, &word)) {
      *why = "index cut short";
      return -1;
    }
    int32_t section = static_cast<int32_t>(word);
    if (section == msgformat::END_OF_INDEX) return 0;
    // An entry of a section without a name would show up in a section that
    // a table adds later under that number.
    if (section < 0 || section >= sectionMap.dim()) {
      *why = "an entry of an unknown section";
      return -1;
    }
    String key;
    uint32_t pos = 0;
    if (!readString(file, fileSize, &key) || !readU32(file, &pos)) {
      *why = "index cut short";
      return -1;
    }
    // A text's string lies past the header (so that position 0 can mark an
    // empty cache slot) with at least its length inside the file.
    if (pos < uint32_t{msgformat::HEADER_SIZE} || int64_t{pos} + 2 > fileSize) {
      *why = "a text position outside the file";
      return -1;
    }
    index.add(MsgFileNode{section, key}, pos);
  }
}

int32_t MsgFile::sectionNumber(const String &name) const {
  for (int32_t i = 0; i < sectionMap.dim(); ++i) {
    if (*sectionMap.elem(i) == name) return i;
  }
  return -1;
}

int32_t MsgFile::addSection(const String &name) { return sectionMap.add(new String(name)); }

String MsgFile::sectionName(int32_t section) const {
  return sectionMap.isInRange(section) ? *sectionMap.elem(section) : String();
}

bool MsgFile::readText(uint32_t pos, String *text) {
  return std::fseek(file, static_cast<long>(pos), SEEK_SET) == 0 && readString(file, fileSize, text);
}

String MsgFile::search(int32_t section, const String &key, bool quiet) { return search(section, key, quiet, 0); }

String MsgFile::search(int32_t section, const String &key, bool quiet, int32_t depth) {
  MsgFileNode node{section, key};
  const uint32_t *pos = file != nullptr ? index.find(node) : nullptr;
  if (pos != nullptr) {
    CacheEntry &slot = cache[MsgFileNodeKey::hash(node, CACHE_SIZE)];
    String text;
    bool found = true;
    if (slot.pos == *pos) {
      text = slot.text;
    } else if (!readText(*pos, &text)) {
      // Only the text's length lies inside the file: a miss, as for a
      // key the file lacks.
      found = false;
    } else if (text.isNull()) {
      return text;
    } else {
      slot.pos = *pos;
      slot.text = text;
    }
    if (found) {
      if (text.length() == String::HIGH_LENGTH || text[0] != msgformat::ALIAS_MARK) return text;
      String target = text(1);
      // A self-reference is caught at once; any longer loop by the depth.
      if (target == key || depth >= MAX_ALIAS_DEPTH) return String("(ERROR: infinite recursion detected)");
      return search(section, target, quiet, depth + 1);
    }
  }
  if (quiet) return highValue();
  OB_ASSERT_TEXT(sectionMap.isInRange(section), "sectionMap.isInRange(section)");
  return fileName + "." + *sectionMap.elem(section) + "." + key + ": Message not found.";
}
