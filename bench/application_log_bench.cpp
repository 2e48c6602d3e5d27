// Records per second, written on one thread to a file:
//   BM_Record_By_ApplicationLog: through the application log as a program starts it (file,
//     statistics and debugger sinks; no debugger attached).
//   BM_Record_By_BoostLogFileSink: through a bare Boost.Log file sink with the same format, level
//     filter and flushing.
// Each checks that every record reached its file. Prints the ratio at the end (CPU time).

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/timer.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "apputils/application_log.h"
#include "bench/peer_ratio.h"
#include "platform/testing/temp_registry.h"
#include "productconfig/user_tweaks.h"

namespace {

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace expr = boost::log::expressions;
using boost::log::trivial::severity_level;

void WriteRecords(benchmark::State& state) {
  for (auto _ : state) BOOST_LOG_TRIVIAL(info) << "record " << 42;
  state.SetItemsProcessed(state.iterations());
}

void CheckEveryRecordWritten(benchmark::State& state, const std::filesystem::path& file) {
  std::ifstream in(file);
  benchmark::IterationCount records = 0;
  for (std::string line; std::getline(in, line);) records += line.ends_with("] info: record 42");
  if (records != state.iterations()) state.SkipWithError("records missing from the file");
}

void BM_Record_By_ApplicationLog(benchmark::State& state) {
  const platform::testing::TempRegistry folders;
  productconfig::UserTweaks tweaks;
  tweaks.Load();
  std::filesystem::path file;
  {
    apputils::ApplicationLog log(tweaks);
    log.Start();
    file = log.FilePath();
    WriteRecords(state);
  }
  CheckEveryRecordWritten(state, file);
}
BENCHMARK(BM_Record_By_ApplicationLog);

void BM_Record_By_BoostLogFileSink(benchmark::State& state) {
  const platform::testing::TempDir folder("log-bench");
  const std::filesystem::path file = folder.path() / "peer.log";
  const boost::shared_ptr<logging::core> core = logging::core::get();
  const auto [uptime, added] = core->add_global_attribute("Uptime", logging::attributes::timer());
  auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_file_backend>>(
      logging::keywords::file_name = file.string(),
      logging::keywords::open_mode = std::ios_base::out | std::ios_base::trunc,
      logging::keywords::auto_flush = true,
      logging::keywords::auto_newline_mode = sinks::auto_newline_mode::insert_if_missing);
  sink->set_filter(logging::trivial::severity >= severity_level::info);
  sink->set_formatter(expr::stream << "[" << expr::attr<boost::posix_time::time_duration>("Uptime")
                                   << "] " << expr::attr<severity_level>("Severity") << ": "
                                   << expr::smessage);
  core->add_sink(sink);
  WriteRecords(state);
  core->remove_sink(sink);
  sink.reset();  // closes the file
  if (added) core->remove_global_attribute(uptime);
  CheckEveryRecordWritten(state, file);
}
BENCHMARK(BM_Record_By_BoostLogFileSink);

}  // namespace

int main(int argc, char** argv) {
  return brimlow::bench::RunAndPrintRatios(
      argc, argv, {{"BM_Record_By_ApplicationLog", "BM_Record_By_BoostLogFileSink"}});
}
