// Micro benchmarks of the runtime core's hot paths: taking and releasing scratch
// strings, and walking long item lists.
#include <benchmark/benchmark.h>

#include <string>

#include "runtime/item_list.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// One runtime session for the whole run.
struct Session {
  // A global, so the runtime opens before any benchmark runs and closes after all of them.
  Session() { RuntimeOpen(); }
  ~Session() { RuntimeClose(); }
};
Session g_session;

void BM_ScratchPushRestore(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  const StrDesc s = StrLit(text);
  for (auto _ : state) {
    // Taking a mark and restoring it each iteration times one push and release of range(0) bytes
    // (8, 64 or 1024).
    const ScratchMark m = ScratchGetMark();
    benchmark::DoNotOptimize(ScratchPush(s));
    benchmark::DoNotOptimize(ScratchTop());
    ScratchRestore(m);
  }
}
BENCHMARK(BM_ScratchPushRestore)->Arg(8)->Arg(64)->Arg(1024);

void BM_ScratchTenTemporariesThenReturn(benchmark::State& state) {
  for (auto _ : state) {
    ScratchScope scope;
    for (int i = 0; i < 10; ++i) benchmark::DoNotOptimize(ScratchPush(StrLit("temporary")));
    // Hands the top string out of the scope. ScratchRestore(0) then rewinds to mark 0, so each
    // iteration starts from the same scratch state.
    benchmark::DoNotOptimize(scope.Return(ScratchTop()));
    ScratchRestore(0);
  }
}
BENCHMARK(BM_ScratchTenTemporariesThenReturn);

// For 3 items, the plain form is item1,item2,item3 and the quoted form is
// 'it,em1','it,em2','it,em3', with the delimiter inside each quote.
std::string MakeList(int items, bool quoted) {
  std::string list;
  for (int i = 1; i <= items; ++i) {
    if (i > 1) list += ',';
    list += quoted ? "'it,em" + std::to_string(i) + "'" : "item" + std::to_string(i);
  }
  return list;
}

void BM_ItemGetLast(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  const std::string list = MakeList(items, state.range(1) != 0);
  const StrDesc s = StrLit(list);
  // Asking for the last item makes each call walk the whole list, hence the bytes counted are the
  // list's size.
  for (auto _ : state) benchmark::DoNotOptimize(ItemGet(s, ',', static_cast<uint16_t>(items)));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}
BENCHMARK(BM_ItemGetLast)->Args({100, 0})->Args({1000, 0})->Args({5000, 0})->Args({1000, 1});

void BM_ItemCount(benchmark::State& state) {
  const std::string list = MakeList(static_cast<int>(state.range(0)), false);
  const StrDesc s = StrLit(list);
  for (auto _ : state) benchmark::DoNotOptimize(ItemCount(s, ','));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}
BENCHMARK(BM_ItemCount)->Arg(1000);

void BM_RegisterWriteSmall(benchmark::State& state) {
  // Registers 0 to 29 are filled before timing and truncated to length 0 afterwards. Only the
  // write to register 12 is timed.
  for (int r = 0; r < 30; ++r) benchmark::DoNotOptimize(RegWrite(static_cast<uint16_t>(r), 3, StrLit("filler text")));
  for (auto _ : state) benchmark::DoNotOptimize(RegWrite(12, 1, StrLit("value")));
  for (int r = 0; r < 30; ++r) RegTruncate(static_cast<uint16_t>(r), 0);
}
BENCHMARK(BM_RegisterWriteSmall);

}  // namespace
}  // namespace velora
