// Evaluations per second of the expression evaluator over a representative set, and
// proof that an evaluation takes nothing from the general heap: malloc and friends
// are counted while the timed loop runs, and each benchmark reports the count per
// evaluation (counter "heap/eval", which must read 0).
//
//   velora_expr_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lang/expr.h"
#include "lang/functions.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/str_desc.h"

// --- Counting the general heap ---------------------------------------------------
// glibc lets the program define malloc and friends; these count and forward to the
// C library's own.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long> g_heap_calls{0};
}  // namespace

extern "C" void* malloc(size_t n) {
  g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
  g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
  g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
extern "C" void* memalign(size_t align, size_t n) {
  g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(align, n);
}
extern "C" int posix_memalign(void** out, size_t align, size_t n) {
  g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  *out = __libc_memalign(align, n);
  return *out != nullptr ? 0 : 12;
}
extern "C" void* aligned_alloc(size_t align, size_t n) {
  g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(align, n);
}
extern "C" void free(void* p) { __libc_free(p); }

namespace velora {
namespace {

// One runtime session for the whole run.
struct Session {
  Session() {
    if (RuntimeOpen() != 0) std::abort();
    // Variables the expressions read; created once, as a script's would be.
    for (const char* set : {"TOTAL#=0", "NAME$='Ana'", "QTY=3", "PRICE#=12.5", "T(9)=1", "CODE$='XABCX'"}) {
      ScratchScope scope;
      if (ExprRun(StrLit(set)) != 0) std::abort();
    }
  }
  ~Session() { RuntimeClose(); }
};
Session g_session;

struct Case {
  const char* name;
  const char* text;
};

const Case kCases[] = {
    {"arithmetic", "1+2*3-(4/5)*6%7+8.25!1-QTY*PRICE#/2"},
    {"strings", "'Hola'+' '+NAME$+'!'<'Hola mundo'"},
    {"wildcard", "CODE$=='*bc'"},
    {"assignment", "TOTAL#=TOTAL#+PRICE#*QTY;T(QTY)=TOTAL#>100"},
    {"functions", "FN$MIDS('ABCDEF';2;3)+FN$TRIM('  x  ')+FN$CHRS(65;3)"},
    {"functions2", "INDEXOF('ABCABC';'C';0;1)+FN#SLEN(NAME$)+CHK#(QTY>2;1;2)"},
    {"mixed", "CHK#(NAME$=='A*';QTY*PRICE#;0)+FN#PARM('A,B,C';'B')+ERR(1/0)"},
};

void BM_Eval(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const StrDesc text = StrLit(c.text);
  state.SetLabel(c.name);
  {
    // Warm up: registers and stores reach their size once.
    ScratchScope scope;
    const RuntimeError kind = ExprEval(text);
    if (kind > kExprString) {
      state.SkipWithError(("evaluation failed with " + std::to_string(kind)).c_str());
      return;
    }
  }
  const long before = g_heap_calls.load();
  for (auto _ : state) {
    const ScratchMark mark = ScratchGetMark();
    benchmark::DoNotOptimize(ExprEval(text));
    ScratchRestore(mark);
  }
  const long calls = g_heap_calls.load() - before;
  state.SetItemsProcessed(state.iterations());
  state.counters["heap/eval"] = benchmark::Counter(static_cast<double>(calls) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Eval)->DenseRange(0, static_cast<int>(sizeof kCases / sizeof kCases[0]) - 1);

// The whole set round-robin, as a script's mixture would come.
void BM_EvalMix(benchmark::State& state) {
  const long before = g_heap_calls.load();
  size_t i = 0;
  for (auto _ : state) {
    const ScratchMark mark = ScratchGetMark();
    benchmark::DoNotOptimize(ExprEval(StrLit(kCases[i].text)));
    ScratchRestore(mark);
    if (++i == sizeof kCases / sizeof kCases[0]) i = 0;
  }
  const long calls = g_heap_calls.load() - before;
  state.SetItemsProcessed(state.iterations());
  state.counters["heap/eval"] = benchmark::Counter(static_cast<double>(calls) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EvalMix);

// The counter itself: one std::string beyond the small-string buffer is one heap call,
// so this must report heap/eval=1.
void BM_HeapCounterCheck(benchmark::State& state) {
  const long before = g_heap_calls.load();
  for (auto _ : state) {
    std::string s(64, 'x');
    benchmark::DoNotOptimize(s.data());
  }
  const long calls = g_heap_calls.load() - before;
  state.counters["heap/eval"] = benchmark::Counter(static_cast<double>(calls) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HeapCounterCheck);

}  // namespace
}  // namespace velora
