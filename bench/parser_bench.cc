// The query language's front end: lexing a long command text (bytes per
// second: one pass, no allocation per token but the pooled texts) and
// parsing a typical batch into its statement list, freed after each parse.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/lexer.h"
#include "engine/list.h"
#include "engine/parser.h"

namespace {

// Results go to these rather than through benchmark::DoNotOptimize, whose
// "+m,r" operand GCC 12 can miscompile for a pointer that is used again.
volatile int32_t tokens;
volatile int32_t cells;

const char *const BATCH =
    "select a, b + 1 'next', count(*) from s::t x, outer u where a between 1 and 10 and "
    "b in (select c from v where d = 'x') or not (e like 'y%' and f <> 2) group by a, b "
    "having count(*) > 1 order by a desc;"
    "insert into t (a, b, c) values (1, 'two', -3.5);"
    "update t set a = a + 1, b = 'x' where c = 1;"
    "delete from t where a in (1, 2, 3);";

void LexLongText(benchmark::State &state) {
  std::string text;
  while (text.size() < 60000) text += BATCH;
  const String command(text.c_str());
  for (auto _ : state) {
    Lexer lexer(command);
    TokenValue v;
    int32_t n = 0;
    while (lexer.getToken(&v) != 0) ++n;
    tokens = n;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(LexLongText);

void ParseBatch(benchmark::State &state) {
  setenv("DATADIR", ZEL_SHARE_DIR, 1);
  const String command(BATCH);
  for (auto _ : state) {
    Parser parser(command);
    Node *statements = parser.parse();
    cells = count_nodes(statements);
    list_free(statements);
  }
}
BENCHMARK(ParseBatch);

}  // namespace

BENCHMARK_MAIN();
