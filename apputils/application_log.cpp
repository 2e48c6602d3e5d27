/*
 * Wires the process's logging into Boost.Log and decides at the end whether the run's file is
 * worth keeping. Start registers three sinks with the logging core, where a record must pass a
 * sink's filter before its backend gets it: standard error, a counter and the file. The counter
 * ties the stages together: Start notes its value before the file joins, WriteHeader adds what the
 * header contributed, and Stop deletes the file when the total is no more than those two. This
 * needs Start first, then WriteHeader while no other thread logs, then Stop.
 */
#include "apputils/application_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/timer.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "apputils/debugger_check.h"
#include "apputils/stats_collector_backend.h"
#include "apputils/system_info.h"
#include "brimlowutils/error/exception_description.h"
#include "brimlowutils/error/first_chance_trace.h"
#include "brimlowutils/error/shell_folder_path.h"
#include "platform/shell_folders.h"
#include "platform/text_conversion.h"
#include "platform/throw_observer.h"

namespace apputils {
namespace {

namespace fs = std::filesystem;
namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace expr = boost::log::expressions;
using boost::log::trivial::severity_level;

// Applied before the new run's file is made: with 40 old logs, 8 are deleted and 32 stay, and the
// file reserved next is the 33rd.
constexpr std::size_t kKeptLogFiles = 32;
// Marks the records of WriteSessionRecord, which the statistics sink does not count.
constexpr const char* kSessionRecord = "SessionRecord";
constexpr int kFileNameAttempts = 100;

// Standard error stands in for the debugger's output window.
class DebugOutputBackend
    : public sinks::basic_formatted_sink_backend<char, sinks::concurrent_feeding> {
 public:
  void consume(const logging::record_view&, const string_type& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
};

struct ProductNames {
  std::string main;  // "<product> <major>"
  std::string full;  // "<product> <major>.<minor>.<build>.<revision>"
};

ProductNames GetProductNames() {
  unsigned parts[4] = {};
  std::sscanf(BRIMLOW_PRODUCT_VERSION, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
  const std::string name = BRIMLOW_PRODUCT_NAME;
  return {name + " " + std::to_string(parts[0]),
          name + " " + std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
              std::to_string(parts[2]) + "." + std::to_string(parts[3])};
}

// Keeps the newest ".log" files of `folder`, so earlier runs' logs cannot fill the disk.
void RemoveOldLogs(const fs::path& folder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> logs;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".log")
      logs.emplace_back(entry.last_write_time(), entry.path());
  }
  if (logs.size() <= kKeptLogFiles) return;
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = kKeptLogFiles; i < logs.size(); ++i) {
    std::error_code error;
    fs::remove(logs[i].second, error);
    // One file that cannot be removed ends the clean-up; RunStep in Start logs it and goes on to
    // reserve the new file.
    if (error) throw std::runtime_error("remove failed");
  }
}

// A fresh "<mainName>_XXXX.log" in `folder`, created to reserve the name. Throws when 100 names
// could not be created: a file sink without a file would throw on every record.
fs::path ReserveLogFile(const fs::path& folder, const std::string& mainName) {
  int error = 0;
  for (int attempt = 0; attempt < kFileNameAttempts; ++attempt) {
    fs::path path = folder / boost::filesystem::unique_path(mainName + "_%%%%.log").string();
    // O_EXCL makes the check and the creation one step, so two processes starting together cannot
    // take the same name. Any failure, not just a name in use, moves on to the next attempt, and
    // the last errno goes into the exception.
    const int file = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file < 0) {
      error = errno;
      continue;
    }
    close(file);
    return path;
  }
  throw fs::filesystem_error("cannot create a log file", folder,
                             std::error_code(error, std::generic_category()));
}

// Adds no line end: the debugger sink appends its own, and the file backend inserts one where it
// is missing. A record 1.5 seconds into the run reads "[00:00:01.500000] info: text".
auto RecordFormat() {
  return expr::stream << "[" << expr::attr<boost::posix_time::time_duration>("Uptime") << "] "
                      << expr::attr<severity_level>("Severity") << ": " << expr::smessage;
}

// Says on standard error that the program runs on without its log file, and why; only once per
// `said`. Any thread.
void ReportNoLogFile(std::atomic<bool>& said, const std::exception_ptr& why) {
  if (said.exchange(true)) return;
  std::fprintf(stderr, "%s: running without a log file: %s\n", GetProductNames().main.c_str(),
               brimlowutils::ExceptionFormatter(why).ToString().c_str());
}

// Runs one set-up step; a failure is logged and the next step still runs. Returns the failure.
template <typename Step>
std::exception_ptr RunStep(const char* context, Step&& step) {
  try {
    step();
    return nullptr;
  } catch (...) {
    brimlowutils::LogException(context, std::current_exception());
    return std::current_exception();
  }
}

}  // namespace

// "fatal" and "Debug" both give info, so error is the strictest level to be had, and a fatal
// record passes whatever the tweak says.
severity_level ParseLogLevel(std::u16string_view text) {
  if (text == u"trace") return severity_level::trace;
  if (text == u"debug") return severity_level::debug;
  if (text == u"warning") return severity_level::warning;
  if (text == u"error") return severity_level::error;
  return severity_level::info;
}

// Touched only by the main thread; the sinks themselves are fed from any thread.
struct ApplicationLog::State {
  explicit State(const productconfig::IUserTweaks& tweaks) : tweaks(tweaks) {}

  const productconfig::IUserTweaks& tweaks;
  // Moves forward only; a Stop before Start therefore leaves Start with nothing to do.
  enum class Phase { kNotStarted, kStarted, kStopped } phase = Phase::kNotStarted;
  std::optional<logging::attribute_set::iterator> uptime;  // set when this log added it
  boost::shared_ptr<sinks::sink> debuggerSink;
  boost::shared_ptr<StatsCollectorBackend> stats;
  boost::shared_ptr<sinks::sink> statsSink;
  boost::shared_ptr<sinks::sink> fileSink;
  // Shared with the file sink's exception handler, which may outlive this state on another thread.
  std::shared_ptr<std::atomic<bool>> noFileReported = std::make_shared<std::atomic<bool>>(false);
  // Records that reached the statistics sink before the file sink existed (a set-up step that
  // failed), and header records: a log with no more records than these holds only its header,
  // whatever level the tweaks chose.
  std::uint32_t countedBeforeFile = 0;
  std::uint32_t headerRecordsCounted = 0;
  fs::path filePath;
  platform::ThrowObserverHandle exceptionTrace;
  boost::log::sources::severity_logger_mt<severity_level> sessionLogger;
};

ApplicationLog::ApplicationLog(const productconfig::IUserTweaks& tweaks)
    : state_(std::make_unique<State>(tweaks)) {
  // Attached to the logger, so each record made through it carries the mark; the statistics filter
  // tests only for its presence, not its value.
  state_->sessionLogger.add_attribute(kSessionRecord, logging::attributes::constant<bool>(true));
}

// Stop comes first because it still reads the counter. The debugger and statistics sinks stay
// registered until here, and the Uptime attribute goes only if this log added it, so one that was
// there before survives.
ApplicationLog::~ApplicationLog() {
  Stop();
  const boost::shared_ptr<logging::core> core = logging::core::get();
  if (state_->debuggerSink) core->remove_sink(state_->debuggerSink);
  if (state_->statsSink) core->remove_sink(state_->statsSink);
  if (state_->uptime) core->remove_global_attribute(*state_->uptime);
}

void ApplicationLog::Start() {
  State& s = *state_;
  if (s.phase != State::Phase::kNotStarted) return;
  // Set before the steps run, so a Start that failed in part is not repeated and cannot register a
  // sink twice.
  s.phase = State::Phase::kStarted;
  const boost::shared_ptr<logging::core> core = logging::core::get();
  const severity_level level = ParseLogLevel(s.tweaks.BoostLogLevel());
  const bool verbose = s.tweaks.BoostLogVerbose();
  // Shared by all three sinks, so the counter sees the same levels as the file. With level
  // warning, info is dropped and error passes; a record without a severity passes only when
  // verbose. Captures by value, since the sinks outlive this call.
  const auto passesLevel = [level, verbose](const logging::attribute_value_set& values) {
    if (verbose) return true;
    const auto severity = logging::extract<severity_level>("Severity", values);
    return severity && *severity >= level;
  };

  // Comes first so that records about later failing steps already carry an uptime. When the core
  // has an "Uptime" already, `added` is false and the existing one is used and left in place.
  RunStep("cannot add the uptime attribute", [&] {
    const auto [where, added] = core->add_global_attribute("Uptime", logging::attributes::timer());
    if (added) s.uptime = where;
  });

  // The writing sinks are synchronous: records from several threads are written one at a time.
  RunStep("cannot add the debugger sink", [&] {
    auto sink = boost::make_shared<sinks::synchronous_sink<DebugOutputBackend>>();
    // The level is tested first, so a record below it costs no debugger check. DebuggerCheck holds
    // atomics and cannot be copied; the shared pointer keeps the filter copyable and lets its
    // const call operator update the check.
    sink->set_filter([passesLevel, debugger = std::make_shared<DebuggerCheck>()](
                         const logging::attribute_value_set& values) {
      return passesLevel(values) && debugger->IsPresent();
    });
    sink->set_formatter(RecordFormat() << "\n");
    core->add_sink(sink);
    s.debuggerSink = sink;
  });

  RunStep("cannot add the statistics sink", [&] {
    s.stats = boost::make_shared<StatsCollectorBackend>();
    // This frontend takes no lock, so the backend is fed by several threads at once and must cope
    // with that itself. `s.stats` keeps the backend reachable for Count.
    auto sink = boost::make_shared<sinks::unlocked_sink<StatsCollectorBackend>>(s.stats);
    sink->set_filter([passesLevel](const logging::attribute_value_set& values) {
      return passesLevel(values) && values.count(kSessionRecord) == 0;
    });
    core->add_sink(sink);
    s.statsSink = sink;
  });

  if (s.tweaks.IsLogThrownCxxExceptionsSet() && s.tweaks.LogThrownCxxExceptions()) {
    RunStep("cannot install the exception trace", [&] {
      s.exceptionTrace.Reset();
      s.exceptionTrace = brimlowutils::InstallFirstChanceExceptionTrace();
    });
  }

  const std::exception_ptr noFile = RunStep("cannot set up the log file", [&] {
    const ProductNames names = GetProductNames();
    const fs::path folder =
        fs::path(platform::Utf16ToUtf8(brimlowutils::GetShellFolderPath(CSIDL_LOCAL_APPDATA))) /
        "Brimlow Solutions" / "Logs";
    fs::create_directories(folder);
    RunStep("cannot remove old logs", [&] { RemoveOldLogs(folder); });
    s.filePath = ReserveLogFile(folder, names.main);

    // Reopens the file that ReserveLogFile created and closed. Flushing after each record means
    // that those written before a crash are in the file.
    auto backend = boost::make_shared<sinks::text_file_backend>(
        logging::keywords::file_name = s.filePath.string(),
        logging::keywords::open_mode = std::ios_base::out | std::ios_base::trunc,
        logging::keywords::auto_flush = true,
        logging::keywords::auto_newline_mode = sinks::auto_newline_mode::insert_if_missing);
    auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_file_backend>>(backend);
    sink->set_filter(passesLevel);
    sink->set_formatter(RecordFormat());
    // Read just before the sink is added: the records counted so far will not be in the file. If
    // one earlier step failed and its error was counted, this is 1.
    s.countedBeforeFile = s.stats ? s.stats->Count() : 0;
    // A file that cannot be written later must not throw out of every logging statement.
    sink->set_exception_handler([said = s.noFileReported] {
      ReportNoLogFile(*said, std::current_exception());
    });
    core->add_sink(sink);
    s.fileSink = sink;
  });
  if (noFile) ReportNoLogFile(*s.noFileReported, noFile);
}

void ApplicationLog::WriteHeader() {
  State& s = *state_;
  const auto counted = [&s] { return s.stats ? s.stats->Count() : 0; };
  // The header's share is measured, not assumed, because the level may drop its info records: at
  // level warning, without verbose, the difference is 0. Records that another thread logs
  // meanwhile would be taken for header records.
  const std::uint32_t before = counted();
  std::exception_ptr failure;
  try {
    BOOST_LOG_TRIVIAL(info) << GetProductNames().full << " session started";
    BOOST_LOG_TRIVIAL(info) << "running on " << DescribeSystem();

    std::string adapters = "system has the following GPUs:\n";
    bool first = true;
    for (const DisplayAdapter& adapter : ListDisplayAdapters()) {
      if (!first) adapters += "\n";
      adapters += DescribeDisplayAdapter(adapter);
      first = false;
    }
    BOOST_LOG_TRIVIAL(info) << adapters;

    const MemoryStatus memory = ReadMemoryStatus();
    BOOST_LOG_TRIVIAL(info) << "physical memory: " << FormatMemoryAmount(memory.availablePhysical)
                            << " free, " << FormatMemoryAmount(memory.totalPhysical)
                            << " total; virtual memory: "
                            << FormatMemoryAmount(memory.availableVirtual) << " free, "
                            << FormatMemoryAmount(memory.totalVirtual) << " total";

    if (const std::u16string tweaks = s.tweaks.ToString(); !tweaks.empty())
      BOOST_LOG_TRIVIAL(info) << "User tweaks:" << platform::Utf16ToUtf8(tweaks);
  } catch (...) {
    // Held back until the count is taken: the error record then counts as more than header, and
    // Stop keeps the file.
    failure = std::current_exception();
  }
  s.headerRecordsCounted += counted() - before;
  if (failure) brimlowutils::LogException("cannot write the log header", failure);
}

void ApplicationLog::WriteSessionRecord(std::string_view text) {
  try {
    BOOST_LOG_SEV(state_->sessionLogger, severity_level::info) << text;
  } catch (...) {
    brimlowutils::LogException("cannot write a session record", std::current_exception());
  }
}

void ApplicationLog::Stop() {
  State& s = *state_;
  if (s.phase == State::Phase::kStopped) return;
  s.phase = State::Phase::kStopped;
  if (s.fileSink) {
    // Taking the sink out of the core and dropping this reference destroys the backend, which
    // closes the file before it is deleted below.
    logging::core::get()->remove_sink(s.fileSink);
    s.fileSink.reset();
  }
  // With nothing counted before the file and 5 header records, a count of 5 deletes the file,
  // while one further warning makes 6 and keeps it. Without a counter nothing shows that the file
  // holds only its header, so it stays.
  if (!s.filePath.empty() && s.stats &&
      s.stats->Count() == s.countedBeforeFile + s.headerRecordsCounted) {
    std::error_code ignored;
    fs::remove(s.filePath, ignored);
    s.filePath.clear();
  }
}

std::filesystem::path ApplicationLog::FilePath() const { return state_->filePath; }

}  // namespace apputils
