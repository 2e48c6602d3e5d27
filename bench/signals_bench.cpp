// Emitting a signal with four slots: ours against boost::signals2, same slots, same arguments.

#include <boost/signals2/signal.hpp>

#include "bench/peer_ratio.h"
#include "signals/signal.h"

namespace {

constexpr int kSlots = 4;

// Each slot adds its own weight times the argument, so a missed or repeated slot changes the total.
template <class Signal>
void ConnectSlots(Signal& s, long& total) {
  for (int i = 1; i <= kSlots; ++i) s.connect([&total, i](int v) { total += i * v; });
}

void ConnectOurs(signals::signal<void(int)>& s, long& total) {
  for (int i = 1; i <= kSlots; ++i) s.Connect([&total, i](int v) { total += i * v; });
}

void BM_Emit4Slots_By_Signals(benchmark::State& state) {
  signals::signal<void(int)> s;
  long total = 0;
  ConnectOurs(s, total);
  for (auto _ : state) {
    s(1);
    benchmark::DoNotOptimize(total);
  }
  if (total != 10 * static_cast<long>(state.iterations())) state.SkipWithError("wrong total");
}
BENCHMARK(BM_Emit4Slots_By_Signals);

void BM_Emit4Slots_By_BoostSignals2(benchmark::State& state) {
  boost::signals2::signal<void(int)> s;
  long total = 0;
  ConnectSlots(s, total);
  for (auto _ : state) {
    s(1);
    benchmark::DoNotOptimize(total);
  }
  if (total != 10 * static_cast<long>(state.iterations())) state.SkipWithError("wrong total");
}
BENCHMARK(BM_Emit4Slots_By_BoostSignals2);

}  // namespace

int main(int argc, char** argv) {
  return brimlow::bench::RunAndPrintRatios(argc, argv,
                                           {{"BM_Emit4Slots_By_Signals", "BM_Emit4Slots_By_BoostSignals2"}});
}
