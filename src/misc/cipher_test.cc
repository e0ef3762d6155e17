#include "misc/cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Keys the cipher from a throwaway copy (initCrypt wipes the text it gets).
void keyWith(const char *key, int32_t secure) {
  std::vector<char> copy(key, key + strlen(key) + 1);
  initCrypt(copy.data(), secure);
}

std::vector<int32_t> convert(const char *key, int32_t secure, const std::vector<int32_t> &bytes) {
  keyWith(key, secure);
  std::vector<int32_t> out;
  for (int32_t b : bytes) out.push_back(cryptChar(b));
  return out;
}

TEST(Cipher, InitCryptWipesTheKeyText) {
  char key[] = "a longer key than eight";
  initCrypt(key, 0);
  for (char c : key) EXPECT_EQ(c, '\0');
}

TEST(Cipher, ConvertingTwiceGivesBackEveryByte) {
  // 600 bytes run the first rotor through two wraps, so the second rotor's
  // offset takes part too.
  std::vector<int32_t> bytes;
  for (int i = 0; i < 600; ++i) bytes.push_back((i * 37 + 11) & 0xff);
  std::vector<int32_t> once = convert("rotorkey", 0, bytes);
  EXPECT_NE(once, bytes);
  EXPECT_EQ(convert("rotorkey", 0, once), bytes);
  // In secure mode within one turn of the first rotor (the deck's seed
  // carries over between keyings, so later turns differ between runs).
  std::vector<int32_t> head(bytes.begin(), bytes.begin() + 256);
  std::vector<int32_t> secure = convert("rotorkey", 1, head);
  EXPECT_EQ(convert("rotorkey", 1, secure), head);
}

TEST(Cipher, NoByteConvertsToItself) {
  // The reflector pairs distinct positions, so at any rotor position a byte
  // never maps onto itself and every byte has one partner.
  for (int32_t secure = 0; secure <= 1; ++secure) {
    for (int32_t c = 0; c < 256; ++c) {
      keyWith("k", secure);
      EXPECT_NE(cryptChar(c), c) << c;
    }
  }
}

TEST(Cipher, KeyChangesTheConversion) {
  std::vector<int32_t> bytes(40, 'p');
  EXPECT_NE(convert("alpha", 1, bytes), convert("bravo", 1, bytes));
  // Only the first 8 characters count.
  EXPECT_EQ(convert("12345678tail", 1, bytes), convert("12345678", 1, bytes));
  EXPECT_EQ(convert("abc", 0, bytes), convert("abc", 0, bytes));
}

TEST(Cipher, CryptStringConvertsUpToTheTerminatingZero) {
  char text[] = "password";
  std::vector<int32_t> bytes(text, text + 8);
  std::vector<int32_t> want = convert("key", 1, bytes);
  keyWith("key", 1);
  cryptString(text);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<unsigned char>(text[i]), want[i]) << i;
  EXPECT_EQ(text[8], '\0');
}

// A text made of ASCII letters and digits, n characters long.
std::string sampleText(int n, int salt) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  for (int i = 0; i < n; ++i) s += kChars[(i * 7 + salt) % 62];
  return s;
}

// The converted bytes of text under key as the cipher itself gives them.
std::string rawConversion(const std::string &text, const char *key) {
  keyWith(key, 1);
  std::string out;
  for (unsigned char c : text) out += static_cast<char>(cryptChar(c));
  return out;
}

TEST(Cipher, TermConversionRoundTrip) {
  int roundTrips = 0;
  for (int n = 1; n <= 63; ++n) {
    for (int salt = 0; salt < 4; ++salt) {
      std::string text = sampleText(n, salt);
      String once = termConversion(String(text.c_str()), String("login-key"));
      if (rawConversion(text, "login-key").find('\0') != std::string::npos) continue;
      ASSERT_EQ(once.length(), n) << text;
      EXPECT_NE(std::string(toCharPtr(once)), text);
      String twice = termConversion(once, String("login-key"));
      EXPECT_EQ(std::string(toCharPtr(twice)), text);
      ++roundTrips;
    }
  }
  EXPECT_GT(roundTrips, 200);  // nearly every sample converts without a zero byte
}

TEST(Cipher, TermConversionCutsAtTheFirstZeroByte) {
  // The wire form of the result is a C text: it ends where a converted byte
  // is zero. Find texts whose conversion holds a zero and check the cut.
  int cuts = 0;
  for (int salt = 0; salt < 2000 && cuts < 3; ++salt) {
    std::string text = sampleText(40, salt) + std::to_string(salt);
    std::string raw = rawConversion(text, "login-key");
    size_t zero = raw.find('\0');
    if (zero == std::string::npos) continue;
    String converted = termConversion(String(text.c_str()), String("login-key"));
    EXPECT_EQ(std::string(toCharPtr(converted)), raw.substr(0, zero));
    ++cuts;
  }
  EXPECT_EQ(cuts, 3);
}

TEST(Cipher, TermConversionOfNullHighAndLongTexts) {
  EXPECT_TRUE(termConversion(String(), String("k")).isNull());
  String high(reinterpret_cast<const char *>(1));
  EXPECT_EQ(termConversion(high, String("k")).length(), String::HIGH_LENGTH);
  // The longest text that fits is converted whole (a sample whose
  // conversion holds no zero byte).
  std::string longest;
  for (int salt = 0; longest.empty(); ++salt)
    if (rawConversion(sampleText(63, salt), "k").find('\0') == std::string::npos) longest = sampleText(63, salt);
  EXPECT_EQ(termConversion(String(longest.c_str()), String("k")).length(), 63);
  // 64 characters and more do not fit the conversion buffer: refused.
  for (int n : {64, 65, 1000, String::MAX_LENGTH}) {
    String text(std::string(static_cast<size_t>(n), 'x').c_str());
    ASSERT_EQ(text.length(), n);
    EXPECT_TRUE(termConversion(text, String("k")).isNull()) << n;
  }
}

TEST(Cipher, TermConversionLeavesASharedKeyAlone) {
  String key("shared-key");
  String alias = key;
  String converted = termConversion(String("secret"), alias);
  EXPECT_EQ(std::string(toCharPtr(key)), "shared-key");
  EXPECT_EQ(std::string(toCharPtr(alias)), "shared-key");
  // The same key converts back: it was not damaged by the first use.
  EXPECT_EQ(std::string(toCharPtr(termConversion(converted, key))), "secret");
}

}  // namespace

// The login key is read once, from the environment or the built-in default,
// and the variable is gone from the environment afterwards. Each case runs in
// a child process, since the key is kept process-wide.
TEST(LoginKeyDeathTest, ComesFromTheEnvironmentOrTheDefaultAndLeavesNoTrace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv(kLoginKeyVariable, "sesame42", 1);
        bool ok = loginKey() == String("sesame42") && getenv(kLoginKeyVariable) == nullptr &&
                  loginKey() == String("sesame42");
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv(kLoginKeyVariable, "", 1);
        _exit(loginKey() == String(kDefaultLoginKey) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
