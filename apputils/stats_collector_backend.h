#pragma once
// A log sink backend that only counts the records reaching it. Fed from any thread at once;
// the count is atomic.

#include <atomic>
#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <cstdint>

namespace apputils {

class StatsCollectorBackend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
 public:
  void consume(const boost::log::record_view&) { count_.fetch_add(1, std::memory_order_relaxed); }
  std::uint32_t Count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> count_{0};
};

}  // namespace apputils
