#include "misc/cipher.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Fixed for every program that converts passwords: both ends must agree.
// The generator runs modulo 2^32; its value is then reduced modulo the
// Mersenne prime 2^31 - 1, so that the low bits taken from it depend on all
// of the generator's bits (the low bits of a power-of-two generator repeat
// with short periods). The multiplier passes the spectral test for 2^32.
constexpr uint32_t kInitialSeed = 0x6a09e667u;
constexpr uint32_t kMultiplier = 1664525u;
constexpr uint32_t kModulus = 2147483647u;

constexpr int kKeyBytes = 13;
constexpr int kKeyChars = 8;
// The conversion buffer, terminating zero included.
constexpr int32_t kConversionBuffer = 64;

struct CipherState {
  unsigned char t1[256];  // rotor: a permutation of 0..255
  unsigned char t2[256];  // inverse of t1
  unsigned char t3[256];  // reflector: pairs the 256 positions, no fixed point
  unsigned char deck[256];
  signed char key[kKeyBytes];
  int n1 = 0;
  int n2 = 0;
  int nr2 = 0;
  bool secureflg = false;
  uint32_t deckSeed = kInitialSeed;  // never reset by keying
};

CipherState &state() {
  static CipherState s;
  return s;
}

// One step of the generator that both the key schedule and the deck use.
uint32_t nextSeed(uint32_t seed, int k) {
  const CipherState &s = state();
  return seed * kMultiplier + static_cast<uint32_t>(static_cast<int32_t>(s.key[k % kKeyBytes]));
}

}  // namespace

void initCrypt(char *key, int32_t secure) {
  CipherState &s = state();
  size_t keyLen = strlen(key);
  memset(s.key, 0, sizeof s.key);
  memcpy(s.key, key, keyLen < static_cast<size_t>(kKeyChars) ? keyLen : kKeyChars);
  s.key[8] = s.key[0];
  s.key[9] = s.key[1];
  memset(key, 0, keyLen);

  uint32_t seed = kInitialSeed;
  for (int k = 0; k < kKeyBytes; ++k)
    seed = seed * static_cast<uint32_t>(static_cast<int32_t>(s.key[k])) + static_cast<uint32_t>(k);

  for (int k = 0; k < 256; ++k) {
    s.t1[k] = static_cast<unsigned char>(k);
    s.deck[k] = static_cast<unsigned char>(k);
  }
  memset(s.t3, 0, sizeof s.t3);

  for (int k = 0; k < 256; ++k) {
    int r = 255 - k;
    seed = nextSeed(seed, k);
    uint32_t v = seed % kModulus;
    int swap = static_cast<int>((v & 0xff) % static_cast<uint32_t>(r + 1));
    unsigned char t = s.t1[r];
    s.t1[r] = s.t1[swap];
    s.t1[swap] = t;
    // A position still unpaired at r has an unpaired partner below it: the
    // positions above r are all paired, and 256 is even. So r > 0 here.
    if (s.t3[r] == 0) {
      int j = static_cast<int>(((v >> 8) & 0xff) % static_cast<uint32_t>(r));
      while (s.t3[j] != 0) j = (j + 1) % r;
      s.t3[r] = static_cast<unsigned char>(j);
      s.t3[j] = static_cast<unsigned char>(r);
    }
  }

  for (int k = 0; k < 256; ++k) s.t2[s.t1[k]] = static_cast<unsigned char>(k);
  s.n1 = 0;
  s.n2 = 0;
  s.nr2 = 0;
  s.secureflg = secure != 0;
}

void shuffle() {
  CipherState &s = state();
  for (int k = 0; k < 256; ++k) {
    int r = 255 - k;
    s.deckSeed = nextSeed(s.deckSeed, k);
    int swap = static_cast<int>(((s.deckSeed % kModulus) & 0xff) % static_cast<uint32_t>(r + 1));
    unsigned char t = s.deck[r];
    s.deck[r] = s.deck[swap];
    s.deck[swap] = t;
  }
}

int32_t cryptChar(int32_t c) {
  CipherState &s = state();
  int i = s.n1;
  if (s.secureflg) {
    i = s.deck[s.n1];
    s.nr2 = s.deck[i];
  }
  int inner = s.t3[(s.t1[(c + i) & 0xff] + s.nr2) & 0xff];
  int result = (s.t2[(inner - s.nr2) & 0xff] - i) & 0xff;
  // The first rotor steps every byte, the second when the first wraps.
  if (++s.n1 > 255) {
    s.n1 = 0;
    s.n2 = (s.n2 + 1) & 0xff;
    if (s.secureflg)
      shuffle();
    else
      s.nr2 = s.n2;
  }
  return result;
}

void cryptString(char *s) {
  for (; *s; ++s) *s = static_cast<char>(cryptChar(static_cast<unsigned char>(*s)));
}

String termConversion(const String &text, const String &key) {
  if (text.length() == String::HIGH_LENGTH) return text;
  int32_t len = text.length();
  if (len >= kConversionBuffer) return String();

  // The key may be shared with other handles: key the cipher from a copy,
  // which initCrypt wipes.
  const char *keyText = key ? toCharPtr(key) : "";
  std::vector<char> keyCopy(keyText, keyText + strlen(keyText) + 1);
  initCrypt(keyCopy.data(), 1);

  char buf[kConversionBuffer] = {};
  memcpy(buf, toCharPtr(text), static_cast<size_t>(len));
  cryptString(buf);
  String result(buf);
  explicit_bzero(buf, sizeof buf);
  return result;
}

String loginKey() {
  static const String key = [] {
    const char *v = getenv(kLoginKeyVariable);
    String k(v && *v ? v : kDefaultLoginKey);
    unsetenv(kLoginKeyVariable);
    return k;
  }();
  return key;
}
