// Feeds arbitrary words to the receive side of every ObField class: the
// first two bytes choose the type class, length, dim and decimals, the rest
// are the words a peer sent. A receive may fail, but it must never write
// past the field (guard bytes) nor read more words than it was given; what
// it accepted must go back out and read back the same. decode over the same
// words in memory must give what receive gives: the result, the bytes and
// the words read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ob3cpp/fieldrecord.h"
#include "ob3cpp/obfield.h"
#include "itypes/test_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static const int16_t classes[] = {0, 1, 2, 3, 4, 5, 8, 9, 10};
  s_field f;
  f.type = classes[data[0] % 9];
  f.length = static_cast<int16_t>(f.type == 0 ? 1 + (data[0] >> 4) % 28 : f.type == 1 ? 1 + data[1] % 40 : 9);
  f.d.dim = static_cast<int16_t>(data[1] & 7);
  f.ndec = static_cast<uint8_t>(f.type == 0 ? (data[1] >> 3) % 3 : 0);
  f.d.f_itype = CalcItype(f.type, f.length);
  std::unique_ptr<ObField> o(BuildObField(&f));
  std::vector<int32_t> words((size - 2) / 4);
  if (!words.empty()) memcpy(words.data(), data + 2, words.size() * 4);

  const size_t room = static_cast<size_t>(FieldSize(f));
  std::vector<char> place(room + 8, '\x5a');
  TestConnection in(5);
  in.load(words);
  const int32_t r = o->receive(in, place.data());
  for (size_t i = room; i < place.size(); ++i) {
    if (place[i] != '\x5a') __builtin_trap();
  }
  // A stream of one word a fill serves exactly the words receive reads.
  TestConnection single(1);
  single.load(words);
  std::vector<char> streamed(room + 8, '\x5a');
  const int32_t rs = o->receive(single, streamed.data());
  WordSpan span{words.data(), words.data() + words.size()};
  std::vector<char> decoded(room + 8, '\x5a');
  const int32_t rd = o->decode(span, decoded.data());
  if (rd != rs || rs != r || span.bad != (rd != 0)) __builtin_trap();
  for (size_t i = room; i < decoded.size(); ++i) {
    if (decoded[i] != '\x5a') __builtin_trap();
  }
  if (rd == 0 && (memcmp(decoded.data(), streamed.data(), decoded.size()) != 0 ||
                  static_cast<size_t>(span.at - words.data()) != words.size() - single.unserved()))
    __builtin_trap();
  if (r != 0) return 0;
  // What was accepted goes out and reads back the same.
  TestConnection out(5);
  o->send(out, place.data(), f.length, true);
  out.flushBuff();
  TestConnection back(5);
  back.load(out.words());
  std::vector<char> again(room + 8, '\x5a');
  if (o->receive(back, again.data()) != 0 || back.unserved() != 0) __builtin_trap();
  // Doubles carry whatever bytes a Num turns into; the text and integer
  // forms must come back byte for byte.
  if ((f.type == 1 || f.type == 2 || f.type == 5 || f.type == 8 || f.type == 9 || f.type == 10) &&
      memcmp(place.data(), again.data(), room) != 0)
    __builtin_trap();
  return 0;
}
