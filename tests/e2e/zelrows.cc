/*
 * Runs a text through a ZelClient command and flattens its rows into lines a test can compare.
 * selectRows sets and parses, then hands over to runRows, which can be called again on the parsed
 * command. Values are decoded by the caller's kinds, not by the reply's header, so kinds must
 * match the selected columns in order and number.
 */
#include "e2e/zelrows.h"

#include <cstdint>
#include <optional>

#include "itypes/num.h"
#include "itypes/string.h"

bool readWireNum(Reply &r, Num *n) {
  // The head word packs exponent, group count and first group: 0x02030001 gives exp 2, len 3 and
  // grp[0] 1. Three groups then take one more word, for grp[1] and grp[2].
  const uint32_t head = static_cast<uint32_t>(r.word());
  n->exp = static_cast<int8_t>(head >> 24);
  n->len = static_cast<uint8_t>((head >> 16) & 0xff);
  for (int16_t &g : n->grp) g = 0;
  // Checked before any group is read, since a larger count would write past grp.
  if (n->len > NUM_GROUPS) return false;
  if (n->len > 0) n->grp[0] = static_cast<int16_t>(head & 0xffff);
  for (int i = 1; i < n->len; i += 2) {
    const uint32_t w = static_cast<uint32_t>(r.word());
    n->grp[i] = static_cast<int16_t>(w >> 16);
    if (i + 1 < n->len) n->grp[i + 1] = static_cast<int16_t>(w & 0xffff);
  }
  return true;
}

namespace {

std::string numText(Reply &r) {
  Num n;
  if (!readWireNum(r, &n)) return "(bad num)";
  if (n.exp == -100) return "null";
  return toCharPtr(toString(n, 40, 2));
}

}  // namespace

std::vector<std::string> selectRows(ZelClient &c, int32_t command, const std::string &text, const std::string &kinds) {
  if (c.value(command, kCmdSet, texts({text})) != 0 || c.value(command, kCmdParse) != 0)
    return {"error: " + c.errorText(command)};
  return runRows(c, command, kinds);
}

std::vector<std::string> runRows(ZelClient &c, int32_t command, const std::string &kinds) {
  if (c.value(command, kCmdStartRun) != 0 || c.value(command, kCmdRun) != 0)
    return {"error: " + c.errorText(command)};
  if (c.value(command, kCmdHasOutput) != 1) return {"error: no output " + c.errorText(command)};
  std::vector<std::string> rows;
  for (;;) {
    std::optional<Reply> r = c.method(command, kCmdGetRow);
    if (!r) return {"error: no reply"};
    if (r->value < 0) {
      // Rows already read are kept and the error becomes the last line; the other failures return
      // a single line.
      rows.push_back("error: " + c.errorText(command));
      return rows;
    }
    if (r->value == 0) break;
    for (int32_t k = 0; k < r->value; ++k) {
      std::string row;
      for (size_t col = 0; col < kinds.size(); ++col) {
        const char kind = kinds[col];
        if (col > 0) row += "|";
        if (kind == 'i') {
          const int32_t v = r->word();
          row += v == INT32_MIN ? "null" : std::to_string(v);
        } else if (kind == 's') {
          row += r->text();
        } else {
          row += numText(*r);
        }
      }
      if (r->overrun) return {"error: short row"};
      rows.push_back(row);
    }
  }
  return rows;
}
