// PhysLayout: a layout file that says, per wildcard pattern of logical file
// names, how a multi-part OsFile is split over directories: kept whole
// (packed), striped in turns (round robin) or filled range by range (ranged).
// The layout owns its entries and each entry owns its compiled pattern; an
// OsFile opened through a layout keeps its own copy of the entry it uses.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "itypes/string.h"
#include "misc/regexp.h"

class PackedEntry;
class RoundRobinEntry;
class RangedEntry;

// The size of a range without one (the last range, which takes the rest).
constexpr off_t NULL_SIZE = INT32_MIN;
// Largest size a layout may give, in bytes.
constexpr off_t MAX_LAYOUT_SIZE = 2147483646;

// Results of parseLayoutSize.
enum LayoutSizeStatus : int32_t { SIZE_OK = 0, SIZE_TOO_LARGE = -1, SIZE_BAD_UNIT = -2 };

// A size text: decimal digits and an optional unit letter K, M or G (either
// case; no letter counts kilobytes). The empty text gives NULL_SIZE. Parsed
// in 64 bits, so a too large size is refused instead of wrapping round.
// On SIZE_BAD_UNIT, badUnit is the offending character.
LayoutSizeStatus parseLayoutSize(const String &text, off_t &bytes, char &badUnit);

class PhysLayoutEntry {
 public:
  PhysLayoutEntry(const String &pattern, int32_t line);
  virtual ~PhysLayoutEntry() = default;
  virtual std::unique_ptr<PhysLayoutEntry> clone() const = 0;

  virtual int32_t nParts() const = 0;
  // The directory of part i, with "/" and the suffix when one is set.
  String part(int32_t i) const;
  // The part holding a logical offset (>= 0), which becomes the offset
  // inside that part; bs is the file's block size.
  int32_t part(off_t &offset, int32_t bs) const {
    off_t left = 0;
    return locate(offset, bs, left);
  }
  // As part(offset, bs), and left becomes the number of logical bytes from
  // the offset on that lie contiguously in that part (INT64_MAX when the
  // part holds everything after it). The result is in [0, nParts()) and the
  // new offset is >= 0 for every offset >= 0.
  virtual int32_t locate(off_t &offset, int32_t bs, off_t &left) const = 0;
  // Writes the entry's line, newline included; false on a write error.
  virtual bool store(FILE *f) const = 0;

  virtual PackedEntry *packedEntry() { return nullptr; }
  virtual RoundRobinEntry *roundRobinEntry() { return nullptr; }
  virtual RangedEntry *rangeEntry() { return nullptr; }

  // True when the pattern matches the whole logical name.
  bool matches(const String &logicalName) const;
  const String &pattern() const { return pattern_; }
  const String &suffix() const { return suffix_; }
  void suffix(const String &s) { suffix_ = s; }
  // The line of the layout file the entry came from; 0 for an added one.
  int32_t line() const { return line_; }

 protected:
  PhysLayoutEntry(const PhysLayoutEntry &other) = default;
  // The directory of part i before the suffix.
  virtual const String &directory(int32_t i) const = 0;
  // Writes the pattern and the kind word with their tabs.
  bool storeHead(FILE *f, const char *kind) const;

 private:
  String pattern_;
  mutable LRegExp regexp_;  // searching keeps the match in the object
  String suffix_;
  int32_t line_;
};

class PackedEntry : public PhysLayoutEntry {
 public:
  PackedEntry(const String &pattern, const String &dir, int32_t line);
  std::unique_ptr<PhysLayoutEntry> clone() const override;
  int32_t nParts() const override { return 1; }
  int32_t locate(off_t &offset, int32_t bs, off_t &left) const override;
  bool store(FILE *f) const override;
  PackedEntry *packedEntry() override { return this; }

 protected:
  const String &directory(int32_t) const override { return dir_; }

 private:
  String dir_;
};

class RoundRobinEntry : public PhysLayoutEntry {
 public:
  RoundRobinEntry(const String &pattern, const String &stripeText, off_t stripe, std::vector<String> dirs,
                  int32_t line);
  std::unique_ptr<PhysLayoutEntry> clone() const override;
  int32_t nParts() const override { return static_cast<int32_t>(dirs_.size()); }
  int32_t locate(off_t &offset, int32_t bs, off_t &left) const override;
  bool store(FILE *f) const override;
  RoundRobinEntry *roundRobinEntry() override { return this; }
  const String &stripeText() const { return stripeText_; }
  off_t stripeSize() const { return stripe_; }

 protected:
  const String &directory(int32_t i) const override { return dirs_[static_cast<size_t>(i)]; }

 private:
  std::vector<String> dirs_;
  String stripeText_;
  off_t stripe_;
};

class RangedEntry : public PhysLayoutEntry {
 public:
  struct Range {
    String dir;
    String sizeText;
    off_t size;  // NULL_SIZE for the last range only
  };
  RangedEntry(const String &pattern, std::vector<Range> ranges, int32_t line);
  std::unique_ptr<PhysLayoutEntry> clone() const override;
  int32_t nParts() const override { return static_cast<int32_t>(ranges_.size()); }
  int32_t locate(off_t &offset, int32_t bs, off_t &left) const override;
  bool store(FILE *f) const override;
  RangedEntry *rangeEntry() override { return this; }
  const std::vector<Range> &ranges() const { return ranges_; }

 protected:
  const String &directory(int32_t i) const override { return ranges_[static_cast<size_t>(i)].dir; }

 private:
  std::vector<Range> ranges_;
};

class PhysLayout {
 public:
  // Loads the file; one that does not exist is created empty.
  explicit PhysLayout(const String &fileName);
  // Stores the layout back when it was changed and is ok.
  ~PhysLayout();
  PhysLayout(const PhysLayout &) = delete;
  PhysLayout &operator=(const PhysLayout &) = delete;

  // The first entry from position from on whose pattern matches the name.
  PhysLayoutEntry *find(const String &logicalName, int32_t from = 0) const;
  // Appends a packed entry; its position.
  int32_t addPackedEntry(const String &pattern, const String &dir, const String &suffix);
  void delEntry(int32_t i);
  int32_t nEntries() const { return static_cast<int32_t>(entries_.size()); }
  PhysLayoutEntry *entry(int32_t i) const;
  const String &fileName() const { return fileName_; }
  // False when the file could not be read or held an error: such a layout
  // is never written back, so a bad line is not silently dropped.
  bool ok() const { return ok_; }
  bool modified() const { return modified_; }

  // When modified and ok, replaces the file atomically (a private file in
  // the same directory, synced, renamed over it); 0, or -1 on failure.
  int store();

 private:
  void load();
  // One line without its newline and comment; false after an error.
  bool parseLine(const String &text, int32_t line);
  bool parseSize(const String &text, int32_t line, off_t &bytes);
  bool malformed(int32_t line);

  std::vector<std::unique_ptr<PhysLayoutEntry>> entries_;
  String fileName_;
  bool modified_ = false;
  bool ok_ = true;
};
