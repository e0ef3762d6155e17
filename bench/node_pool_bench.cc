// The list cell pool: the cost of taking and giving back cells, of building
// and freeing a small statement-shaped list, and of one collection of the
// whole pool (a full sweep of 20000 cells) when nothing reaches them.
#include <benchmark/benchmark.h>

#include "engine/list.h"
#include "engine/node.h"
#include "engine/value.h"

namespace {

void AllocateAndFree(benchmark::State &state) {
  for (auto _ : state) {
    Node *c = new Node;
    benchmark::DoNotOptimize(c);
    list_free(c);
  }
}
BENCHMARK(AllocateAndFree);

// [operator, field (s, t, f), value]: the shape of one comparison.
void BuildAndFreeACondition(benchmark::State &state) {
  Value v;
  v.setInt(42);
  for (auto _ : state) {
    Node *l = list(cell::Oper{0x20005}, cell::Field{list(cell::Text{"s"}, cell::Text{"t"}, cell::Text{"f"})},
                   cell::Val{&v});
    benchmark::DoNotOptimize(l);
    list_free(l);
  }
}
BENCHMARK(BuildAndFreeACondition);

// Each iteration fills the pool with garbage; the one collection it ends
// with sweeps all 20000 cells.
void CollectTheWholePool(benchmark::State &state) {
  MManagerNode &pool = Node::mm();
  pool.dropKeepPoint();
  for (auto _ : state) {
    state.PauseTiming();
    while (pool.freeCount() > 0) (void)new Node;
    state.ResumeTiming();
    benchmark::DoNotOptimize(new Node);
  }
}
BENCHMARK(CollectTheWholePool);

}  // namespace

BENCHMARK_MAIN();
