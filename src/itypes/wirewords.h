// The word-stream forms of a Num (num_conn.cc describes it) and of a
// TimeStamp written into plain words: what the Connection insertions send,
// for a writer that fills a buffer of its own (the database server's cursor
// blocks), so that both ways share one form.
#pragma once

#include <cstdint>

class Num;
class TimeStamp;

// The most words one Num takes on the wire.
constexpr int32_t kNumWireMaxWords = 4;

// Writes n's words at to (room for kNumWireMaxWords); the words written.
int32_t NumWireWords(const Num &n, int32_t *to);

// A stamp's two words: its time in seconds, then its sequence number (high
// half) and user id (low half).
void TimeStampWireWords(const TimeStamp &t, int32_t *to);
