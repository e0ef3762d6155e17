/*
 * Classifies, folds, transliterates and searches single-byte text. Case conversion and memCmpI
 * rest on the constant class table, while orba_toascii and fromascii share a pair of tables that
 * tables() builds on first use. The build takes the built-in mapping, lets a code table file
 * replace it, and only then derives the inverse, which must reflect the final mapping. Later
 * changes to the environment or the file have no effect in the same process.
 */
#include "misc/chartab.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "misc/assertion.h"
#include "misc/environ.h"

namespace {

constexpr unsigned char U = CT_UPPER;
constexpr unsigned char L = CT_LOWER;
constexpr unsigned char D = CT_DIGIT;
constexpr unsigned char S = CT_SPACE;
constexpr unsigned char P = CT_PUNCT;
constexpr unsigned char C = CT_CONTROL;
constexpr unsigned char B = CT_BLANK;
constexpr unsigned char X = CT_XDIGIT;

}  // namespace

// Sixteen codes to a row, shifted by one for the leading entry: 'A' is code 65, so it sits at
// index 66, second in the row marked 0x40.
extern const unsigned char _obx_ctype[257] = {
    0,  // end of input
    C, C, C, C, C, C, C, C, C, S, S, S, S, S, C, C,  // 0x00
    C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C,  // 0x10
    S | B, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,  // 0x20
    D | X, D | X, D | X, D | X, D | X, D | X, D | X, D | X, D | X, D | X, P, P, P, P, P, P,  // 0x30
    P, U | X, U | X, U | X, U | X, U | X, U | X, U, U, U, U, U, U, U, U, U,  // 0x40
    U, U, U, U, U, U, U, U, U, U, U, P, P, P, P, P,  // 0x50
    P, L | X, L | X, L | X, L | X, L | X, L | X, L, L, L, L, L, L, L, L, L,  // 0x60
    L, L, L, L, L, L, L, L, L, L, L, P, P, P, P, C,  // 0x70
    C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C,  // 0x80
    C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C,  // 0x90
    P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,  // 0xa0
    P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,  // 0xb0
    U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,  // 0xc0
    U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,  // 0xd0
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,  // 0xe0
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,  // 0xf0
};

namespace {

constexpr int kFirstTransliterated = 192;
constexpr int kTabSize = 64;  // codes 192..255

// The transliteration of 192..255 and its inverse for 128..255, built
// together once per process.
struct Tables {
  // Entry k is the result for code 192 + k.
  unsigned char nonAsciiTab_[kTabSize];
  // Entry k is the result for code 128 + k; the range is wider than the forward one because a code
  // table may yield any byte.
  unsigned char invNonAsciiTab_[128];
};

void fillDefault(unsigned char *tab) {
  // Runs of accented letters and the base letter each run maps to.
  struct Run {
    int from, to;
    char base;
  };
  static constexpr Run runs[] = {
      {192, 198, 'A'}, {199, 199, 'C'}, {200, 203, 'E'}, {204, 207, 'I'}, {209, 209, 'N'},
      {210, 216, 'O'}, {217, 220, 'U'}, {221, 221, 'Y'}, {224, 230, 'a'}, {231, 231, 'c'},
      {232, 235, 'e'}, {236, 239, 'i'}, {241, 241, 'n'}, {242, 248, 'o'}, {249, 252, 'u'},
      {253, 253, 'y'},
  };
  // Codes outside the runs keep this blank: 208, 222, 223, 240, 254 and 255.
  memset(tab, ' ', kTabSize);
  for (const Run &r : runs)
    for (int c = r.from; c <= r.to; ++c) tab[c - kFirstTransliterated] = static_cast<unsigned char>(r.base);
}

// The language name becomes one path component: anything that could leave
// the data directory is not used.
bool isSingleName(const char *name) {
  // The null test must come first, since strchr and strcmp need a valid pointer.
  return name != nullptr && *name != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
         strcmp(name, "..") != 0;
}

// Replaces tab by the first 64 bytes of "codetab.bin" of the language data
// directory when the file holds that many; otherwise tab stays as it is.
void readCodeTab(unsigned char *tab) {
  const char *root = readEnvVar("ORBALIS");
  const char *language = readEnvVar("LANGUAGE");
  if (root == nullptr || !isSingleName(language)) return;
  std::string path = std::string(root) + "/data/" + language + "/codetab.bin";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Bytes are gathered in a scratch buffer, so a short or failed read never leaves tab half
  // replaced.
  unsigned char buf[kTabSize];
  size_t got = 0;
  // read may deliver fewer bytes than asked, hence the loop: an interrupted call is repeated,
  // while end of file or another error ends it with a partial count.
  while (got < sizeof buf) {
    ssize_t r = read(fd, buf + got, sizeof buf - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  if (got == sizeof buf) memcpy(tab, buf, sizeof buf);
}

Tables buildTables() {
  Tables t;
  fillDefault(t.nonAsciiTab_);
  readCodeTab(t.nonAsciiTab_);
  // Inverts by search. The first k that yields the code wins, so of several letters with the same
  // result the lowest is returned; a code that no entry yields maps to itself. If entry 0 holds
  // 0xC9, then 0xC9 inverts to 192.
  for (int code = 128; code < 256; ++code) {
    unsigned char inv = static_cast<unsigned char>(code);
    for (int k = 0; k < kTabSize; ++k) {
      if (t.nonAsciiTab_[k] == code) {
        inv = static_cast<unsigned char>(k + kFirstTransliterated);
        break;
      }
    }
    t.invNonAsciiTab_[code - 128] = inv;
  }
  return t;
}

const Tables &tables() {
  // A function-local static is built on the first call, and the language makes concurrent first
  // callers wait until it is complete. Despite its name it is the table pair itself, not a flag.
  static const Tables isTablesInitialized = buildTables();
  return isTablesInitialized;
}

}  // namespace

int orba_toascii(int c) {
  unsigned char code = static_cast<unsigned char>(c);
  // Returns c and not code, so a negative char keeps its form: -96 stands for 160 and comes back
  // as -96. Mapped codes come back as 0 to 255.
  if (code < kFirstTransliterated) return c;
  return tables().nonAsciiTab_[code - kFirstTransliterated];
}

int fromascii(int c) {
  unsigned char code = static_cast<unsigned char>(c);
  // Plain ASCII returns before tables() is called and so never triggers the build.
  if (code < 128) return c;
  return tables().invNonAsciiTab_[code - 128];
}

void StrToAscii(char *s) {
  if (s == nullptr) return;
  for (; *s; ++s) *s = static_cast<char>(orba_toascii(static_cast<unsigned char>(*s)));
}

void StrFromAscii(char *s) {
  if (s == nullptr) return;
  for (; *s; ++s) *s = static_cast<char>(fromascii(static_cast<unsigned char>(*s)));
}

// Upper and lower case lie 32 apart in both halves of the set: 97 gives 65, 233 gives 201, and the
// negative form -23 gives -55, which is again code 201.
int toUpperCase(int c) { return isLowerChar(c) ? c - 32 : c; }

int toLowerCase(int c) { return isUpperChar(c) ? c + 32 : c; }

int memCmpI(const char *a, const char *b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    // Folding upward affects the order: '_' (95) ranks above 'a', which counts as 65. Zero bytes
    // do not end the comparison.
    int d = toUpperCase(static_cast<unsigned char>(a[i])) - toUpperCase(static_cast<unsigned char>(b[i]));
    if (d != 0) return d;
  }
  return 0;
}

const char *strStr(const char *s, const char *t) {
  // Without this check an empty t would count as found at s itself, as strstr defines it.
  OB_ASSERT(t != nullptr && *t != '\0');
  return strstr(s, t);
}

const char *strStrBackw(const char *begin, const char *t, const char *end) {
  size_t len = strlen(t);
  // p steps down before each comparison, so end itself is not tried and begin is the last
  // candidate. In "abcabcab" with t "ab" and end at offset 6, offsets 5 and 4 fail and 3 matches.
  for (const char *p = end; p > begin;) {
    --p;
    if (strncmp(p, t, len) == 0) return p;
  }
  return nullptr;
}
