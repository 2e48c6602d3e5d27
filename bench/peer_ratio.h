#pragma once
// Runs the registered benchmarks, then prints for each (ours, peer) pair how our speed compares with
// the peer's: peer CPU time / our CPU time (CPU time, as the machine may be shared), so a ratio above 1
// means ours is faster.

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace brimlow::bench {

class TimeRecorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

inline int RunAndPrintRatios(int argc, char** argv,
                             const std::vector<std::pair<std::string, std::string>>& pairs) {
  benchmark::Initialize(&argc, argv);
  TimeRecorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  for (const auto& [ours, peer] : pairs) {
    const auto a = recorder.times.find(ours);
    const auto b = recorder.times.find(peer);
    if (a == recorder.times.end() || b == recorder.times.end() || a->second <= 0) continue;
    std::printf("ratio %s vs %s: %.2f (peer CPU time / our CPU time; above 1 means ours is faster)\n",
                ours.c_str(), peer.c_str(), b->second / a->second);
  }
  return 0;
}

}  // namespace brimlow::bench
