// The rotor cipher that converts a login password on the wire, and the
// password conversion termConversion built on it. The cipher keeps one
// process-wide state (rotor, reflector, deck, counters): keying it replaces
// the previous key, so conversions must not interleave. Not thread-safe.
//
// Converting a byte is its own inverse at the same rotor position: keying the
// cipher again with the same key and converting the converted bytes gives
// back the original ones.
#pragma once

#include <cstdint>

#include "itypes/string.h"

// Keys the cipher with the first 8 characters of key (secure != 0 also
// drives the rotor offsets from the deck) and then overwrites the key text
// with zero bytes up to its terminating zero. key must be writable.
void initCrypt(char *key, int32_t secure);
// Reorders the deck from its own seed, which carries over between keyings.
void shuffle();
// Converts one byte (0..255) and advances the rotors.
int32_t cryptChar(int32_t c);
// Converts a zero-terminated text in place, up to its terminating zero.
void cryptString(char *s);

// The password conversion: text converted in secure mode under key, cut at
// the first converted byte that is zero. The high value comes back as it
// is; null converts as the empty text. A text of 64 characters or more is
// refused with the null String (a login with it fails as with a wrong
// password). The caller's key is not changed; only a private copy is wiped.
String termConversion(const String &text, const String &key);

// The login key under which a client converts a password and the server's
// login check converts it back: the environment variable ZEL_LOGIN_KEY when
// it is set and not empty, else the built-in default kDefaultLoginKey (only
// the first 8 characters key the cipher). Read on first use and then removed
// from the process environment, so that nothing the process later runs or
// evaluates for a client (a $NAME in an expression, a child process) reads a
// configured key.
constexpr const char *kLoginKeyVariable = "ZEL_LOGIN_KEY";
constexpr const char *kDefaultLoginKey = "mQ3#vL8x";
String loginKey();
