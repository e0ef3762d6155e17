// Edit masks: the display and input masks of fields. A mask text compiles
// into a display template (an alignment code, then one character per output
// position) and an attribute list (one byte per input position); the
// template lays a value out and the attributes test typed characters. The
// functions write only into the caller's buffers, whose sizes are stated.
#pragma once

#include <cstdint>

// Attribute bits of an input position.
constexpr int MASK_ANY = 0x01;       // 'x', '_', 'X'
constexpr int MASK_ALPHA = 0x02;     // 'a', 'A'
constexpr int MASK_DIGIT = 0x04;     // 'n', 'N'
constexpr int MASK_HEX = 0x08;       // 'h', 'H'
constexpr int MASK_UPPER = 0x10;     // '>'
constexpr int MASK_LOWER = 0x20;     // '<'
constexpr int MASK_REQUIRED = 0x40;  // the capital letter of the class
constexpr int MASK_CHECK = 0x80;     // 'c', 'C': the check digit

// Template characters: an input position, a hidden input position, the
// check-digit position; a backslash makes the next character literal.
constexpr char MASK_INPUT = '_';
constexpr char MASK_HIDDEN = '#';
constexpr char MASK_CHECK_POSITION = '\001';

// Largest repeat count of an item.
constexpr int32_t MASK_MAX_COUNT = 511;
// A template holds at most 511 characters, its alignment code included, so
// a compiled mask has at most 510 positions. Buffers for the template and
// the attribute list hold MASK_BUFFER_SIZE bytes.
constexpr int32_t MASK_MAX_TEMPLATE = 511;
constexpr int32_t MASK_MAX_POSITIONS = MASK_MAX_TEMPLATE - 1;
constexpr int32_t MASK_BUFFER_SIZE = MASK_MAX_TEMPLATE + 1;

// Reads one item of the mask at `mask` and moves past it: an optional count,
// the modifiers '#', '<', '>', then a class letter or a literal character
// (a backslash quotes the next one). Gives the item's number of positions,
// or -1 for an invalid item; ch is the template character of each position
// and attr its attribute byte (0 for a literal). A check-digit item sets the
// alignment code display[0] to 'L' (display may be nullptr).
int32_t processAttribute(const char *&mask, char *display, int &ch, int &attr);

// Compiles mask into display (alignment code, template, NUL) and attrs (one
// byte per input position, NUL); both hold MASK_BUFFER_SIZE bytes. A literal
// '_', '#', backslash or byte 1 is written quoted by a backslash. 0, or -1 for
// an invalid mask or a template beyond MASK_MAX_TEMPLATE characters (both
// buffers then hold the empty text).
int32_t compileMask(const char *mask, char *attrs, char *display);

// The number of positions of mask; -1 for an invalid mask or more than
// MASK_MAX_COUNT positions.
int32_t sizeOfMask(const char *mask);

// Lays text out through the template display (alignment code 'l', 'L',
// 'r', 'R', or any other character that starts a left-aligned template)
// into out, which holds strlen(display) + 1 bytes.
void processMask(char *out, const char *display, const char *text);

// Tests the typed character c against the attribute byte attr: the
// character (case-converted as attr asks), or 0 when it is refused. typed is
// the number a check-digit position checks.
int TstChrMask(int c, int attr, const char *typed);

// True when every attribute, the required bit aside, is exactly MASK_DIGIT.
bool MaskIsNum(const char *attrs);

// Lays text out through display into out (strlen(display) + 1 bytes), then
// tests the character at each input position with its attribute from attrs
// and ends the text at the first one refused. Gives the length of out.
int32_t applyMask(char *out, const char *display, const char *attrs, const char *text);
