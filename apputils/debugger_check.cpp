/*
 * Answers from a cached flag until a deadline passes, then reads the process status again.
 */
#include "apputils/debugger_check.h"

#include <cstdio>

namespace apputils {
namespace {

bool ReadTracerPresent() noexcept {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  // A status file that cannot be opened, like one without the line, counts as no debugger.
  if (!status) return false;
  bool traced = false;
  char line[256];
  while (std::fgets(line, sizeof line, status)) {
    long tracer = 0;
    if (std::sscanf(line, "TracerPid: %ld", &tracer) == 1) {
      traced = tracer != 0;
      break;
    }
  }
  std::fclose(status);
  return traced;
}

}  // namespace

bool DebuggerCheck::IsPresent() noexcept {
  using Clock = std::chrono::steady_clock;
  const Clock::rep now = Clock::now().time_since_epoch().count();
  if (now < nextRead_.load(std::memory_order_relaxed)) return present_.load(std::memory_order_relaxed);
  const bool present = ReadTracerPresent();
  present_.store(present, std::memory_order_relaxed);
  // Counted from the time before the read: with nanosecond ticks, the next read is due at now +
  // 100,000,000.
  nextRead_.store(now + Clock::duration(kInterval).count(), std::memory_order_relaxed);
  return present;
}

}  // namespace apputils
