// Resolving a promise through a chain of three ThenDo steps and a final Then on the immediate
// dispatcher, against the same three steps through std::promise/std::future and through a plain
// chain of std::function callbacks. Each iteration builds its chain afresh, as callers do.

#include <functional>
#include <future>
#include <memory>

#include "bench/peer_ratio.h"
#include "brimlowutils/concurrency/dispatcher.h"
#include "brimlowutils/promise/promise.h"

namespace {

using brimlowutils::promise::Promise;
using brimlowutils::promise::PromiseObject;

int Step1(int v) { return v + 1; }
int Step2(int v) { return v * 2; }
int Step3(int v) { return v - 2; }  // (v + 1) * 2 - 2 == 2 * v

void BM_ThenDoChain_By_Promise(benchmark::State& state) {
  // All three steps and the final Then share this dispatcher. The lambda captures total by
  // reference and total is checked right after the loop, so each callback has to have run by then.
  const auto immediate = brimlowutils::concurrency::GetImmediateDispatcher();
  long total = 0;
  int i = 0;
  for (auto _ : state) {
    // The chain is attached while the source is still unresolved. Resolve below then sets it
    // going, so an iteration covers building the links as well as passing the value through them.
    Promise<int> source(std::make_shared<PromiseObject<int>>(immediate));
    source.ThenDo(immediate, Step1).ThenDo(immediate, Step2).ThenDo(immediate, Step3).Then([&](int v) {
      total += v;
    });
    source.object()->Resolve(++i);
  }
  benchmark::DoNotOptimize(total);
  // Inputs 1 to i each come out doubled, so the sum is i * (i + 1): for i = 3 it is 2 + 4 + 6 = 12
  // = 3 * 4. A callback that did not run would show up here too.
  if (total != static_cast<long>(i) * (i + 1)) state.SkipWithError("wrong total");
}
BENCHMARK(BM_ThenDoChain_By_Promise);

void BM_ThenDoChain_By_StdFuture(benchmark::State& state) {
  long total = 0;
  int i = 0;
  for (auto _ : state) {
    std::promise<int> p0, p1, p2, p3;
    auto f0 = p0.get_future(), f1 = p1.get_future(), f2 = p2.get_future(), f3 = p3.get_future();
    // Everything runs on one thread, so each set_value must come before the get on the same link;
    // the other way round, get would block forever.
    p0.set_value(++i);
    p1.set_value(Step1(f0.get()));
    p2.set_value(Step2(f1.get()));
    p3.set_value(Step3(f2.get()));
    total += f3.get();
  }
  benchmark::DoNotOptimize(total);
  if (total != static_cast<long>(i) * (i + 1)) state.SkipWithError("wrong total");
}
BENCHMARK(BM_ThenDoChain_By_StdFuture);

void BM_ThenDoChain_By_StdFunction(benchmark::State& state) {
  long total = 0;
  int i = 0;
  for (auto _ : state) {
    // Built from the last step to the first, as each lambda owns the one it calls. c1(5) passes on
    // 6, then 12, and adds 10.
    std::function<void(int)> last = [&](int v) { total += v; };
    std::function<void(int)> c3 = [next = std::move(last)](int v) { next(Step3(v)); };
    std::function<void(int)> c2 = [next = std::move(c3)](int v) { next(Step2(v)); };
    std::function<void(int)> c1 = [next = std::move(c2)](int v) { next(Step1(v)); };
    c1(++i);
  }
  benchmark::DoNotOptimize(total);
  if (total != static_cast<long>(i) * (i + 1)) state.SkipWithError("wrong total");
}
BENCHMARK(BM_ThenDoChain_By_StdFunction);

}  // namespace

int main(int argc, char** argv) {
  // A pair is looked up by exact benchmark name, and one whose name was not run, for instance
  // because of a filter, prints no ratio.
  return brimlow::bench::RunAndPrintRatios(argc, argv,
                                           {{"BM_ThenDoChain_By_Promise", "BM_ThenDoChain_By_StdFuture"},
                                            {"BM_ThenDoChain_By_Promise", "BM_ThenDoChain_By_StdFunction"}});
}
