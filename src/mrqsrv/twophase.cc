/*
 * Converts the prepared, decision and confirmation records to vectors of 32-bit words and back,
 * and builds the words of the requests between servers. Each encode puts a format word first and
 * then the fields through Writer; the matching decode takes them through Reader in the same order,
 * so both sides must change together. Reader refuses to go past the end of the words, and a decode
 * succeeds only if it has used up exactly all of them.
 */
#include "mrqsrv/twophase.h"

#include <cstring>

#include "itypes/string.h"
#include "mrqsrv/definitions.h"
#include "mrqsrv/replystream.h"

namespace twophase {

namespace {

// The first word of each kind of record; decode refuses any other, so one kind is not read as
// another.
constexpr int32_t kPreparedFormat = 0x32500001;
constexpr int32_t kDecisionFormat = 0x32440001;
constexpr int32_t kConfirmFormat = 0x32430001;
// Bounds of what a record may hold, checked before anything is allocated.
constexpr uint32_t kMaxBytes = 1u << 20;
constexpr uint32_t kMaxCount = 1u << 24;

class Writer {
 public:
  void word(int32_t w) { words.push_back(w); }
  // Writes the length in bytes, then the bytes padded with zeros to whole words: 5 bytes take one
  // length word and (5 + 3) / 4 = 2 data words. An empty string is just the length word 0.
  void bytes(const std::string &s) {
    word(static_cast<int32_t>(s.size()));
    const size_t at = words.size();
    words.resize(at + (s.size() + 3) / 4, 0);
    if (!s.empty()) memcpy(words.data() + at, s.data(), s.size());
  }
  void stamp(const TimeStamp &t) {
    char b[8];
    char *p = b;
    t.store(p);
    int32_t w[2];
    memcpy(w, b, 8);
    word(w[0]);
    word(w[1]);
  }
  std::vector<int32_t> words;
};

class Reader {
 public:
  // Keeps a reference only, so the vector must outlive the Reader.
  explicit Reader(const std::vector<int32_t> &w) : w_(w) {}
  bool word(int32_t &v) {
    if (at_ >= w_.size()) return fail();
    v = w_[at_++];
    return true;
  }
  // Refuses a negative number as well as one above bound, and leaves n alone then. A damaged count
  // of 0x7fffffff exceeds kMaxCount (16777216) and never reaches a loop.
  bool count(uint32_t &n, uint32_t bound) {
    int32_t v = 0;
    if (!word(v) || v < 0 || static_cast<uint32_t>(v) > bound) return fail();
    n = static_cast<uint32_t>(v);
    return true;
  }
  bool bytes(std::string &s) {
    uint32_t n = 0;
    if (!count(n, kMaxBytes)) return false;
    const size_t words = (n + 3) / 4;
    // at_ never passes the size, so the subtraction cannot wrap; comparing this way also avoids
    // adding to at_.
    if (w_.size() - at_ < words) return fail();
    s.assign(reinterpret_cast<const char *>(w_.data() + at_), n);
    at_ += words;
    return true;
  }
  bool stamp(TimeStamp &t) {
    if (w_.size() - at_ < 2) return fail();
    const char *p = reinterpret_cast<const char *>(w_.data() + at_);
    t.load(p);
    at_ += 2;
    return true;
  }
  // Also false when words are left over, which catches a record that is too long.
  bool end() const { return ok_ && at_ == w_.size(); }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }
  const std::vector<int32_t> &w_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string keyOf(const char *prefix, const TimeStamp &stamp) {
  // The stamp in its wire form: a stamp read from a request gives the same
  // key as the one the transaction began with.
  ReplyStream out;
  out << stamp;
  const std::vector<int32_t> &w = out.words();
  // The length is given explicitly because the stamp's words may contain zero bytes, which would
  // otherwise cut the key short.
  return std::string(prefix) + std::string(reinterpret_cast<const char *>(w.data()), w.size() * 4);
}

std::vector<int32_t> encode(const PreparedSet &p, const WriteSet &ws) {
  Writer w;
  w.word(kPreparedFormat);
  w.stamp(p.stamp);
  w.word(p.mode);
  w.word(p.uid);
  w.word(p.gid);
  w.bytes(p.leader);
  w.stamp(p.leaderStamp);
  w.word(p.servers);
  w.word(static_cast<int32_t>(ws.changes.size()));
  for (const auto &[rk, ch] : ws.changes) {
    w.word(rk.first);
    w.word(rk.second);
    // Bit 1 says that a record image follows, bit 2 that the record existed before: 1 is an
    // insertion, 3 a change and 2 a deletion, which carries no image.
    w.word((ch.after ? 1 : 0) | (ch.existed ? 2 : 0));
    w.stamp(ch.seenStamp);
    if (ch.after) w.bytes(ch.after->encode());
  }
  w.word(static_cast<int32_t>(ws.lockedReads.size()));
  for (const auto &[rk, stamp] : ws.lockedReads) {
    w.word(rk.first);
    w.word(rk.second);
    w.stamp(stamp);
  }
  // The entries of builds lie in the temporary environment, which no
  // restart keeps: a prepared set carries none (the section stays, empty).
  w.word(0);
  // words is a member, so without the move it would be copied.
  return std::move(w.words);
}

bool decode(const std::vector<int32_t> &words, PreparedSet &p) {
  Reader r(words);
  int32_t format = 0;
  if (!r.word(format) || format != kPreparedFormat) return false;
  // Reset only once the format matches; a later failure leaves p partly filled.
  p = PreparedSet{};
  uint32_t n = 0;
  if (!r.stamp(p.stamp) || !r.word(p.mode) || !r.word(p.uid) || !r.word(p.gid) || !r.bytes(p.leader) ||
      !r.stamp(p.leaderStamp) || !r.word(p.servers) || !r.count(n, kMaxCount))
    return false;
  WriteSet &ws = p.writes;
  for (uint32_t i = 0; i < n; ++i) {
    RecordKey rk;
    int32_t flags = 0;
    RecordChange ch;
    if (!r.word(rk.first) || !r.word(rk.second) || !r.word(flags) || !r.stamp(ch.seenStamp)) return false;
    ch.existed = (flags & 2) != 0;
    if (flags & 1) {
      std::string enc;
      StoredRecord rec;
      if (!r.bytes(enc) || !rec.decode(enc.data(), enc.size())) return false;
      // The size is not stored in the record, so it is summed up again from the images; a deletion
      // adds nothing.
      ws.bytes += rec.fields.size();
      ch.after = std::move(rec);
    }
    // Rebuilt from the keys of the changes: records 7 and 8 of class 5 give touched[5] both
    // numbers.
    ws.touched[rk.first].insert(rk.second);
    ws.changes[rk] = std::move(ch);
  }
  if (!r.count(n, kMaxCount)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    RecordKey rk;
    TimeStamp t;
    if (!r.word(rk.first) || !r.word(rk.second) || !r.stamp(t)) return false;
    ws.lockedReads[rk] = t;
  }
  // encode writes 0 here, so the loop runs only for records that still carry such entries.
  if (!r.count(n, kMaxCount)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    std::pair<int32_t, int32_t> ix;
    int32_t cleared = 0;
    uint32_t m = 0;
    if (!r.word(ix.first) || !r.word(ix.second) || !r.word(cleared) || !r.count(m, kMaxCount)) return false;
    // Entries of temporary indexes, written before builds went straight
    // into the temporary environment: read past (a restart dropped them).
    for (uint32_t j = 0; j < m; ++j) {
      // Each entry must still be read in full, or r.end() would find words left over and refuse
      // the record.
      std::string image;
      int32_t recno = 0;
      if (!r.bytes(image) || !r.word(recno)) return false;
    }
  }
  return r.end();
}

std::vector<int32_t> encode(const Decision &d) {
  Writer w;
  w.word(kDecisionFormat);
  w.stamp(d.stamp);
  w.word(d.uid);
  w.word(d.servers);
  w.word(static_cast<int32_t>(d.confirmed.size()));
  for (const std::string &s : d.confirmed) w.bytes(s);
  return std::move(w.words);
}

bool decode(const std::vector<int32_t> &words, Decision &d) {
  Reader r(words);
  int32_t format = 0;
  uint32_t n = 0;
  d = Decision{};
  if (!r.word(format) || format != kDecisionFormat || !r.stamp(d.stamp) || !r.word(d.uid) || !r.word(d.servers) ||
      !r.count(n, kMaxCount))
    return false;
  for (uint32_t i = 0; i < n; ++i) {
    std::string s;
    if (!r.bytes(s)) return false;
    // A set, so a name that occurs twice counts once.
    d.confirmed.insert(std::move(s));
  }
  return r.end();
}

std::vector<int32_t> encode(const Confirmation &c) {
  Writer w;
  w.word(kConfirmFormat);
  w.bytes(c.leader);
  w.stamp(c.leaderStamp);
  w.word(c.uid);
  return std::move(w.words);
}

bool decode(const std::vector<int32_t> &words, Confirmation &c) {
  Reader r(words);
  int32_t format = 0;
  c = Confirmation{};
  // The && chain stops at the first failed read, so an empty vector already fails at the format
  // word.
  return r.word(format) && format == kConfirmFormat && r.bytes(c.leader) && r.stamp(c.leaderStamp) && r.word(c.uid) &&
         r.end();
}

std::vector<int32_t> requestWords(int32_t kind, const TimeStamp &leaderStamp, int32_t uid,
                                  const std::string &participant) {
  ReplyStream out;
  out << kind << leaderStamp << uid;
  // Only a confirm carries the name; for the other kinds participant is ignored and the request
  // has four words: kind, two for the stamp, uid.
  if (kind == kConfirm) out << stringOf(participant);
  return out.words();
}

}  // namespace twophase
