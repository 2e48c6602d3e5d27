#pragma once
// Whether a debugger traces this process (the TracerPid of /proc/self/status), reading the file
// at most once per interval: reading it costs about as much as writing a log record, a cached
// answer one clock read. A debugger that attaches later is seen within one interval.
//
// Threads: any, at once; callers that find the interval over at the same time each read the file.

#include <atomic>
#include <chrono>

namespace apputils {

class DebuggerCheck {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};

  bool IsPresent() noexcept;

 private:
  // steady_clock ticks; the first call reads the file.
  std::atomic<std::chrono::steady_clock::rep> nextRead_{
      std::chrono::steady_clock::time_point::min().time_since_epoch().count()};
  std::atomic<bool> present_{false};
};

}  // namespace apputils
