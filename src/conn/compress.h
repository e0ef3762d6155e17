// The block-sorting compressor: reduce codes a buffer, expand restores it.
// The coded form is a wire format that both ends of a compressed connection
// produce and read bit for bit (see README.md). Both functions write into a
// caller's buffer, which they may replace by a larger one of their own
// (allocated with malloc, then the caller's to free); the caller's original
// buffer is never freed.
#pragma once

#include <cstdint>

// Results of expand; expand_err gives their texts.
enum ExpandResult : int32_t {
  expandOk = 0,
  expandTruncated = -1,      // input ends inside a block; also a failed allocation
  expandBadTables = -2,      // the code-length table does not describe a valid code
  expandBlockTooSmall = -3,  // a block's entries exceed the capacity
  expandEndOfText = -4,      // the end-of-text value occurs other than once
  expandDataWrong = -5,      // the inverse sort runs past the block's entries
  expandTooManyRepeats = -6, // runs exceed the repeat budget
  expandTooLong = -8,        // the decoded data would exceed the caller's limit
};

// Codes len bytes of src. *out and *outLen are the output buffer and its size;
// afterwards they are the (possibly moved) buffer and the coded length.
// mode sizes the blocks (the connections use 2). Returns the coded length,
// or -1 when memory runs out (then *out and *outLen are unchanged).
int32_t reduce(const char *src, int32_t len, char **out, int32_t *outLen, unsigned char mode);

// Decodes len coded bytes of src into *out the same way, producing at most
// limit bytes. Returns 0 or a negative ExpandResult. *out and *outLen (the
// bytes decoded) are updated for every result except a failed allocation.
int32_t expand(const char *src, int32_t len, char **out, int32_t *outLen, unsigned char mode,
               int32_t limit);

// The text of an expand result; "Unknown error" for codes it does not know.
const char *expand_err(int code);
