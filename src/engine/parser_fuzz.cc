// libFuzzer target: the parser over any command text, used as a command
// uses it. The keep point moves before and after each parse; the previous
// input's statements stay reachable from a root until the next input
// replaces them, so collections mark statements and the pool runs dry under
// the parser. Every marker of a parsed text is bound and replaced.
#include <cstddef>
#include <cstdint>

#include "engine/list.h"
#include "engine/parser.h"
#include "engine/value.h"
#include "itypes/string.h"
#include "testenv/startup.h"

namespace {

// The statement list of the last command, as a command object holds it.
class HeldStatements : public NodeRoot {
 public:
  HeldStatements() { Node::mm().addRoot(this); }
  void mark() override { Node::mm().mark_list(list); }
  void replace(Node *next) {
    list_free(list);
    list = next;
  }

  Node *list = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = (startFuzzProcess("zelsrv"), true);
  static HeldStatements *held = new HeldStatements;
  (void)started;
  if (size > static_cast<size_t>(String::MAX_LENGTH)) return 0;
  const String text(static_cast<int32_t>(size), reinterpret_cast<const char *>(data));
  MManagerNode &pool = Node::mm();
  // The first parse's statements are held by the root (their marker cells
  // refer to its bindings, so both parsers outlive the lists) while the
  // second parse runs: its collections mark them.
  Parser first(text);
  Parser second(text);
  pool.moveKeepPoint();
  Node *result = first.parse();
  if (result != nullptr) {
    Value v;
    v.setInt(1);
    for (int32_t i = 0; i < first.nofparams(); ++i) first.paramValue(i, v);
    first.replaceParams();
  }
  held->replace(result);
  pool.moveKeepPoint();
  Node *again = second.parse();
  held->replace(nullptr);
  list_free(again);
  pool.moveKeepPoint();
  return 0;
}
