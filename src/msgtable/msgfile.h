// MsgFile: one open binary message file (".msg"), shared by reference count
// by every MsgTable that names it, with the whole index of the file (section
// number and key to text position) in memory and a small cache of texts.
// Texts are read from the file on demand. A file that is missing or corrupt
// is an empty MsgFile: every lookup misses. Single-threaded by design.
#pragma once

#include <cstdint>
#include <cstdio>

#include "arrays/ptrarray.h"
#include "hash/keyvaluehashtab.h"
#include "itypes/string.h"
#include "msgtable/resource.h"

// The key of one index entry.
struct MsgFileNode {
  int32_t section;
  String key;
};

// Key operations of the index: the hash is (section * 65536 + hashVal(key, m))
// mod m; the order is by section number, then by String comparison.
struct MsgFileNodeKey {
  static int32_t hash(const MsgFileNode &node, int32_t modulo);
  static int cmp(const MsgFileNode &a, const MsgFileNode &b);
};

// The index: {section, key} to the absolute position of the text's string.
using MsgFileNodeIntHashTab = KeyValueHashTab<MsgFileNode, uint32_t, MsgFileNodeKey>;

class MsgFile : public Resource {
 public:
  // Entries of the direct-mapped text cache.
  static constexpr int32_t CACHE_SIZE = 29;
  // Aliases followed in one lookup before it is taken for a loop.
  static constexpr int32_t MAX_ALIAS_DEPTH = 16;

  // The open file of that name (without suffix) with one more reference, or
  // a new one with a count of 1 at the head of the list. The name must not
  // be null (assertion "m != NULL_STRING").
  static MsgFile *find(const String &name);
  // Gives back one reference; the last one deletes the file.
  static void dispose(MsgFile *file);
  // Head of the process-wide list of open message files.
  static MsgFile *head;

  // The section's number, or -1 when the file has no such section.
  int32_t sectionNumber(const String &name) const;
  // Appends a copy of the name as a new section; returns its number.
  int32_t addSection(const String &name);
  // The section name of a number; null for a number the file does not have.
  String sectionName(int32_t section) const;
  int32_t sections() const { return sectionMap.dim(); }

  // The text of {section, key}, aliases followed. A miss gives the high
  // value when quiet, else "<file>.<section>.<key>: Message not found.".
  String search(int32_t section, const String &key, bool quiet);

  const String &name() const { return fileName; }
  // True when a file was found on the data path and its index loaded.
  bool isOpen() const { return file != nullptr; }

 private:
  explicit MsgFile(const String &name);
  ~MsgFile() override;

  // Reads the header and index of the open file into the index; 0, or -1
  // for a file whose layout is broken (the reason in *why).
  int32_t loadIndex(const char **why);
  String search(int32_t section, const String &key, bool quiet, int32_t depth);
  // The text string at pos; false when it cannot be read whole.
  bool readText(uint32_t pos, String *text);

  MsgFileNodeIntHashTab index;
  PtrArray<String> sectionMap;
  String fileName;
  FILE *file = nullptr;
  // Bytes of the open file: every position and length read is bounded by it.
  int64_t fileSize = 0;
  MsgFile *next = nullptr;
  struct CacheEntry {
    uint32_t pos = 0;  // text position; 0 is never a text (the header is there)
    String text;
  };
  CacheEntry cache[CACHE_SIZE];
};
