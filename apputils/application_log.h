#pragma once
// The process's diagnostic log: one file per run under
// $XDG_STATE_HOME/Brimlow Solutions/Logs/, the same records on standard error while a debugger
// traces the process (noticed within DebuggerCheck::kInterval), a header about the session and
// the machine, and the first-chance exception trace when the tweaks ask for it. Records are
// written by the trivial logger (BOOST_LOG_TRIVIAL) from any thread; writing is serialised per
// sink. A run that logged nothing but its header and session records leaves no file behind.
//
// Threads: Start, WriteHeader and Stop run on the main thread, before and after every other
// thread's work.

#include <boost/log/trivial.hpp>
#include <filesystem>
#include <memory>
#include <string_view>

#include "productconfig/user_tweaks.h"

namespace apputils {

// The level that the BoostLogLevel tweak names: "trace", "debug", "info", "warning" or "error",
// compared exactly; anything else is info.
boost::log::trivial::severity_level ParseLogLevel(std::u16string_view text);

class ApplicationLog {
 public:
  // `tweaks` must outlive the log.
  explicit ApplicationLog(const productconfig::IUserTweaks& tweaks = productconfig::GetUserTweaks());
  // Stops the log, removes its sinks from the logging core and the exception trace.
  ~ApplicationLog();
  ApplicationLog(const ApplicationLog&) = delete;
  ApplicationLog& operator=(const ApplicationLog&) = delete;

  // Sets up the sinks and the log file; only the first call does anything. Never throws: a step
  // that fails is logged and skipped.
  void Start();
  // Writes the session header: product, system, display adapters, memory, tweaks.
  void WriteHeader();
  // Writes an info record about the session itself (how and why it ends): like the header, such
  // records alone do not keep the file at Stop. Any thread.
  void WriteSessionRecord(std::string_view text);
  // Detaches the file and deletes it when nothing but the header and session records reached it.
  // Later calls do nothing; records still reach standard error under a debugger.
  void Stop();

  // This run's log file; empty when none was set up or it was deleted at Stop.
  std::filesystem::path FilePath() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace apputils
