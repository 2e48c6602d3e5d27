/*
 * Records what the process logs through Boost.Log between construction and destruction. The
 * constructor registers a synchronous sink with the global logging core, which then passes records
 * to Backend::consume on the logging thread. Consume runs the optional callback and appends the
 * record under a mutex that Records also takes to copy the list.
 */
#pragma once
// Test helper: collects the records of the trivial logger while it lives.

#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace brimlowutils::testing {

struct LogRecord {
  boost::log::trivial::severity_level severity;
  std::string message;
  friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

class LogCapture {
 public:
  // `onRecord` runs inside the sink, on the logging thread, before the record is kept.
  explicit LogCapture(std::function<void()> onRecord = {})
      : backend_(boost::make_shared<Backend>(std::move(onRecord))),
        sink_(boost::make_shared<Sink>(backend_)) {
    boost::log::core::get()->add_sink(sink_);
  }
  // The core shares ownership of the sink, so without this removal it would go on collecting after
  // the capture is gone.
  ~LogCapture() { boost::log::core::get()->remove_sink(sink_); }

  std::vector<LogRecord> Records() const {
    const std::lock_guard lock(backend_->mutex);
    return backend_->records;
  }

 private:
  struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
    explicit Backend(std::function<void()> onRecord) : onRecord(std::move(onRecord)) {}
    void consume(const boost::log::record_view& record) {
      // Called before the mutex is taken, so the callback may call Records(), which does not yet
      // include this record.
      if (onRecord) onRecord();
      const std::lock_guard lock(mutex);
      // Both attributes must be present with these types, as they are for the trivial logger's
      // records.
      records.push_back(
          {*boost::log::extract<boost::log::trivial::severity_level>("Severity", record),
           *boost::log::extract<std::string>("Message", record)});
    }
    std::function<void()> onRecord;
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
  };
  using Sink = boost::log::sinks::synchronous_sink<Backend>;

  boost::shared_ptr<Backend> backend_;
  boost::shared_ptr<Sink> sink_;
};

}  // namespace brimlowutils::testing
