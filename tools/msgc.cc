// msgc: the build-time writer of binary message files. It reads one message
// source (the readable form described in tools/README.md) and writes the
// ".msg" file that MsgFile reads (layout in src/msgtable/msgformat.h).
//
//   msgc [--allow-bad-aliases] -o OUTPUT.msg SOURCE.txt
//
// Errors name the source line and leave no output behind: the file is
// written under a temporary name and renamed over OUTPUT at the end.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgtable/msgformat.h"

namespace {

// Longest text a string of the file can hold (0xFFFF is the high value).
constexpr size_t MAX_TEXT = msgformat::HIGH_LENGTH - 1;

struct Entry {
  std::string text;
  bool high = false;
  int line = 0;
};

// Sections keep the order in which the source first names them, and that position is the number
// layout writes in the index. Within one, the map sorts keys by their bytes.
struct Section {
  std::string name;
  std::map<std::string, Entry> entries;  // ordered: the index comes out sorted
};

struct Source {
  std::vector<Section> sections;
};

// Thrown by each step and caught only in main, which prints the text and returns 1.
struct Failure {
  std::string what;
};

[[noreturn]] void fail(const std::string &file, int line, const std::string &what) {
  throw Failure{file + ":" + std::to_string(line) + ": " + what};
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are taken off. Text of nothing but blanks comes out empty, since the second
// loop stops at b.
std::string trim(const std::string &s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns the escapes of a text into its bytes. A trailing "\" has already
// been taken off by the reader (it joins lines).
std::string unescape(const std::string &raw, const std::string &file, int line) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    // Steps onto the character after the backslash; the cases below read it at i.
    if (++i == raw.size()) fail(file, line, "a \"\\\" at the end of a text");
    switch (raw[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      // parse trims blanks around a text, so "\s" is how a source keeps one at either end.
      case 's': out += ' '; break;
      case '\\': out += '\\'; break;
      case 'x': {
        // A missing digit counts as -1, so a text cut short fails like a bad digit. For "\x41", hi
        // is 4 and lo is 1, giving byte 65.
        int hi = i + 1 < raw.size() ? hexDigit(raw[i + 1]) : -1;
        int lo = i + 2 < raw.size() ? hexDigit(raw[i + 2]) : -1;
        if (hi < 0 || lo < 0) fail(file, line, "\"\\x\" needs two hexadecimal digits");
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      // parse handles a text that is exactly "\H" before calling here, so this one has other
      // characters around it. fail never returns, so nothing falls into the default case.
      case 'H': fail(file, line, "\"\\H\" (the high value) must be the whole text");
      default: fail(file, line, std::string("unknown escape \"\\") + raw[i] + "\"");
    }
  }
  return out;
}

// A section named twice is continued, not started anew, so duplicate keys are caught across both
// parts. Adding a section may move the others in memory: references from earlier calls must not be
// used afterwards, and parse replaces its pointer each time.
Section &sectionNamed(Source &src, const std::string &name) {
  for (Section &s : src.sections) {
    if (s.name == name) return s;
  }
  src.sections.push_back(Section{name, {}});
  return src.sections.back();
}

Source parse(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure{file + ": " + std::strerror(errno)};
  Source src;
  Section *current = nullptr;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      // A lone "[" fails here too, so at least two characters remain for the substr below.
      if (t.back() != ']') fail(file, lineNo, "a section line must end with \"]\"");
      std::string name = trim(t.substr(1, t.size() - 2));
      // An empty name could not be stored: layout ends the list of names with a zero length.
      if (name.empty()) fail(file, lineNo, "an empty section name");
      if (name.size() > MAX_TEXT) fail(file, lineNo, "a section name longer than 65534 bytes");
      current = &sectionNamed(src, name);
      continue;
    }
    // The first "=" splits the line, so a text may hold more of them but a key cannot.
    size_t eq = t.find('=');
    if (eq == std::string::npos) fail(file, lineNo, "expected \"KEY = text\", \"[section]\" or a comment");
    std::string key = trim(t.substr(0, eq));
    if (key.empty()) fail(file, lineNo, "an empty key");
    for (char c : key) {
      if (isBlank(c)) fail(file, lineNo, "a key holds no blanks");
    }
    if (key.size() > MAX_TEXT) fail(file, lineNo, "a key longer than 65534 bytes");
    // Continuation lines move lineNo on; errors about the finished text name the line of its key.
    int keyLine = lineNo;
    std::string raw = trim(t.substr(eq + 1));
    // A text ending in an odd number of "\" goes on in the next line, whose
    // leading blanks are dropped.
    auto continues = [](const std::string &s) {
      size_t n = 0;
      while (n < s.size() && s[s.size() - 1 - n] == '\\') ++n;
      // Backslashes pair up as escaped ones: "a\\" has two and ends there, while "a\\\" has three,
      // one literal backslash and one that joins the next line.
      return n % 2 == 1;
    };
    while (continues(raw)) {
      raw.pop_back();
      std::string next;
      if (!std::getline(in, next)) fail(file, lineNo, "a continued text at the end of the file");
      ++lineNo;
      if (!next.empty() && next.back() == '\r') next.pop_back();
      size_t b = 0;
      while (b < next.size() && isBlank(next[b])) ++b;
      // The next line is taken as text even if it starts with "#" or "[". Blanks before the
      // joining backslash stay: "one \" followed by "  two" gives "one two".
      std::string rest = next.substr(b);
      while (!rest.empty() && isBlank(rest.back())) rest.pop_back();
      raw += rest;
    }
    // Entries ahead of the first section line go to "main", which a later "[main]" continues.
    if (current == nullptr) current = &sectionNamed(src, "main");
    Entry e;
    e.line = keyLine;
    if (raw == "\\H") {
      e.high = true;
    } else {
      e.text = unescape(raw, file, keyLine);
      // Measured after unescaping, as these are the bytes stored behind a 16-bit length.
      if (e.text.size() > MAX_TEXT) fail(file, keyLine, "a text longer than 65534 bytes");
    }
    // emplace leaves an existing entry alone and reports false, so a repeated key is an error and
    // not an override.
    if (!current->entries.emplace(key, e).second) {
      fail(file, keyLine, "key \"" + key + "\" already defined in section \"" + current->name + "\"");
    }
  }
  return src;
}

// Looks at the unescaped text, so a mark written with "\x" counts as well. The high value is never
// an alias.
bool isAlias(const Entry &e) { return !e.high && !e.text.empty() && e.text[0] == msgformat::ALIAS_MARK; }

// Every alias must lead to a text of its own section within a few steps.
void checkAliases(const Source &src, const std::string &file) {
  for (const Section &s : src.sections) {
    for (const auto &[key, entry] : s.entries) {
      // Holds the keys visited from this start. With a naming b and b naming a, the walk adds b,
      // then fails to add a again. Each step must add a new key, so the walk ends.
      std::set<std::string> seen{key};
      const Entry *e = &entry;
      while (isAlias(*e)) {
        std::string target = e->text.substr(1);
        auto it = s.entries.find(target);
        if (it == s.entries.end()) {
          fail(file, entry.line, "alias \"" + key + "\" names the missing key \"" + target + "\"");
        }
        if (!seen.insert(target).second) fail(file, entry.line, "alias \"" + key + "\" is part of a loop");
        e = &it->second;
      }
    }
  }
}

// High byte first, whatever the machine's own order: 0x1234 is written as 12 34.
void putU16(std::string &out, uint32_t v) {
  out += static_cast<char>(v >> 8 & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

void putU32(std::string &out, uint32_t v) {
  putU16(out, v >> 16);
  putU16(out, v & 0xFFFF);
}

// parse keeps names, keys and texts within MAX_TEXT, so the length fits 16 bits and cannot be
// taken for the high value's mark.
void putString(std::string &out, const std::string &s) {
  putU16(out, static_cast<uint32_t>(s.size()));
  out += s;
}

// Header, section names, the texts in index order, then the index.
std::string layout(const Source &src) {
  // The header is zeros until the index position is known; it is filled in at the end.
  std::string out(msgformat::HEADER_SIZE, '\0');
  for (const Section &s : src.sections) putString(out, s.name);
  putU16(out, 0);
  std::vector<uint32_t> positions;
  for (const Section &s : src.sections) {
    for (const auto &entry : s.entries) {
      positions.push_back(static_cast<uint32_t>(out.size()));
      if (entry.second.high) {
        // The high value is a length alone, with no bytes after it.
        putU16(out, msgformat::HIGH_LENGTH);
      } else {
        putString(out, entry.second.text);
      }
    }
  }
  // Positions were narrowed to 32 bits above; each is below the size tested here, so passing this
  // test means none was cut.
  if (out.size() > UINT32_MAX) throw Failure{"the message file would exceed 4 GB"};
  uint32_t indexPos = static_cast<uint32_t>(out.size());
  size_t n = 0;
  for (size_t sec = 0; sec < src.sections.size(); ++sec) {
    for (const auto &entry : src.sections[sec].entries) {
      putU32(out, static_cast<uint32_t>(sec));
      putString(out, entry.first);
      // n runs across all sections, so this loop must visit the entries in the same order as the
      // one that filled positions.
      putU32(out, positions[n++]);
    }
  }
  // Stands where the next entry's section number would be.
  putU32(out, static_cast<uint32_t>(msgformat::END_OF_INDEX));
  std::string head;
  putU32(head, indexPos);
  // Replaces as many bytes as it puts in, so the recorded positions stay right.
  out.replace(0, head.size(), head);
  return out;
}

void writeFile(const std::string &path, const std::string &bytes) {
  // Beside the output, so the rename stays within one directory and an existing file is replaced
  // only by a finished one.
  std::string tmp = path + ".tmp";
  FILE *f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) throw Failure{tmp + ": " + std::strerror(errno)};
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the expression so that the file is closed even after a short write. It
  // also flushes, so a full disk may show only here.
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved before remove, which may change errno.
    std::string why = std::strerror(errno);
    std::remove(tmp.c_str());
    throw Failure{path + ": " + why};
  }
}

int usage() {
  std::fprintf(stderr, "usage: msgc [--allow-bad-aliases] -o OUTPUT.msg SOURCE.txt\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string output;
  std::string source;
  bool allowBadAliases = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // "-o" as the last argument has no value and ends in usage, as does a second source name.
    if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (a == "--allow-bad-aliases") {
      allowBadAliases = true;
    } else if (!a.empty() && a[0] != '-' && source.empty()) {
      source = a;
    } else {
      return usage();
    }
  }
  if (output.empty() || source.empty()) return usage();
  try {
    Source src = parse(source);
    if (!allowBadAliases) checkAliases(src, source);
    // layout finishes before writeFile starts, so a failure there touches no file.
    writeFile(output, layout(src));
  } catch (const Failure &f) {
    std::fprintf(stderr, "msgc: %s\n", f.what.c_str());
    return 1;
  }
  return 0;
}
