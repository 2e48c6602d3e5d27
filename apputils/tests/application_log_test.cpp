/*
 * Tests the application log by running real sessions against a temporary registry and reading the
 * files they leave. Most tests set machine tweaks, load them into a tweaks object, run a session
 * around some records and match the text with regular expressions. Endings by signal run in a
 * child process, whose file the parent then reads. The debugger test forks a child and traces it
 * itself, so it needs ptrace to be permitted.
 */
#include "apputils/application_log.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "apputils/debugger_check.h"
#include "apputils/fatal_end_record.h"
#include "productconfig/registry_values.h"
#include "platform/testing/temp_registry.h"
#include "platform/throw_observer.h"

namespace apputils {
namespace {

namespace fs = std::filesystem;
using boost::log::trivial::severity_level;
using productconfig::kRegistryRoot;
using platform::testing::Dword;
using platform::testing::TempRegistry;
using platform::testing::Text;

// Other spellings fall back to info: a capital letter, a trailing space and the empty text all do,
// and so does "fatal", which is a record level but cannot be chosen as a threshold.
TEST(LogLevelTest, OnlyTheExactLowercaseNamesAreRecognised) {
  struct Case {
    std::u16string_view text;
    severity_level level;
  };
  const Case cases[] = {
      {u"trace", severity_level::trace},   {u"debug", severity_level::debug},
      {u"info", severity_level::info},     {u"warning", severity_level::warning},
      {u"error", severity_level::error},   {u"Warning", severity_level::info},
      {u"fatal", severity_level::info},    {u"", severity_level::info},
      {u"error ", severity_level::info},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.level, ParseLogLevel(c.text))
        << std::string(c.text.begin(), c.text.end());
  }
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each record names its own level, so a test can look for "] error: record-error" and know that
// both the level shown and the record are right.
void WriteEveryLevel() {
  BOOST_LOG_TRIVIAL(trace) << "record-trace";
  BOOST_LOG_TRIVIAL(debug) << "record-debug";
  BOOST_LOG_TRIVIAL(info) << "record-info";
  BOOST_LOG_TRIVIAL(warning) << "record-warning";
  BOOST_LOG_TRIVIAL(error) << "record-error";
  BOOST_LOG_TRIVIAL(fatal) << "record-fatal";
}

// Gives each test a registry and log folder of its own, so tweaks and files do not carry over
// between tests. Within one test they do, and tests with several cases clear them by hand.
class ApplicationLogTest : public ::testing::Test {
 protected:
  void SetMachineTweak(const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
    registry_.Set(HKEY_LOCAL_MACHINE, kRegistryRoot, name, type, data);
  }
  // Call this after the tweaks are set, since Load reads the registry at this point.
  productconfig::UserTweaks Tweaks() {
    productconfig::UserTweaks tweaks;
    tweaks.Load();
    return tweaks;
  }
  fs::path LogFolder() const { return registry_.dir() / "state/Brimlow Solutions/Logs"; }

  // Runs a whole log session around `body` and gives the file's text, or nullopt when Stop
  // deleted the file.
  std::optional<std::string> Session(const productconfig::IUserTweaks& tweaks,
                                     const std::function<void()>& body) {
    ApplicationLog log(tweaks);
    log.Start();
    log.WriteHeader();
    // Taken before Stop, because FilePath is empty once Stop has deleted the file and the path
    // would be lost.
    const fs::path path = log.FilePath();
    EXPECT_FALSE(path.empty());
    body();
    log.Stop();
    // The disk and the log must agree: a deleted file goes with an empty FilePath, a kept one with
    // the same path as before.
    if (!fs::exists(path)) {
      EXPECT_TRUE(log.FilePath().empty());
      return std::nullopt;
    }
    EXPECT_EQ(path, log.FilePath());
    return ReadFile(path);
  }

  TempRegistry registry_;
};

// "Warning" with a capital is not recognised and acts like the default, info. The last two rows
// differ only in the verbose tweak, which overrides even a raised level.
TEST_F(ApplicationLogTest, LevelTweaksChooseWhichRecordsReachTheFile) {
  struct Case {
    const char16_t* level;  // BoostLogLevel, null when not set
    bool verbose;
    const char* written;    // the levels whose records the file holds
  };
  const Case cases[] = {
      {nullptr, false, "info warning error fatal"},
      {u"Warning", false, "info warning error fatal"},
      {u"debug", false, "debug info warning error fatal"},
      {u"error", false, "error fatal"},
      {u"error", true, "trace debug info warning error fatal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // Removes the tweaks of the previous case; otherwise a level set there would still apply in a
    // case that sets none.
    registry_.Clear(HKEY_LOCAL_MACHINE, kRegistryRoot);
    if (c.level) SetMachineTweak(u"BoostLogLevel", REG_SZ, Text(c.level));
    if (c.verbose) SetMachineTweak(u"BoostLogVerbose", REG_DWORD, Dword(1));
    const productconfig::UserTweaks tweaks = Tweaks();
    const std::optional<std::string> text = Session(tweaks, WriteEveryLevel);
    ASSERT_TRUE(text);
    for (const std::string level : {"trace", "debug", "info", "warning", "error", "fatal"}) {
      // Spaces around both texts make the search match whole words: " info " is found in " info
      // warning error fatal " but not in " error fatal ".
      const bool expected = std::string(" ") .append(c.written).append(" ").find(" " + level + " ") !=
                            std::string::npos;
      EXPECT_EQ(expected, text->find("] " + level + ": record-" + level + "\n") != std::string::npos)
          << level << " in\n" << *text;
    }
    // The header is written at info level, so it is absent in just one case: level "error" without
    // verbose. The null check comes first because a string_view cannot be made from a null
    // pointer.
    EXPECT_EQ(c.level && std::u16string_view(c.level) == u"error" && !c.verbose,
              text->find("session started") == std::string::npos);
  }
}

// The expression must match the whole file, so an extra, missing or misplaced record fails the
// test too.
TEST_F(ApplicationLogTest, FileHoldsTheHeaderThenFormattedRecords) {
  SetMachineTweak(u"BLISSLCE", REG_DWORD, Dword(1));
  const productconfig::UserTweaks tweaks = Tweaks();
  const std::optional<std::string> text = Session(tweaks, [] {
    BOOST_LOG_TRIVIAL(warning) << "disk nearly full";
    BOOST_LOG_TRIVIAL(info) << "two\nlines";
  });
  ASSERT_TRUE(text);
  // The time with microseconds, such as "[09:05:07.123456] ".
  const std::string stamp = R"(\[\d\d:\d\d:\d\d\.\d{6}\] )";
  // Lines of the adapter list carry no stamp, so they are matched as any number of lines that do
  // not start with '['. This lets the test pass on machines with several adapters or none. The
  // last record shows that a line break inside a message is kept and the second line gets no stamp
  // of its own.
  const std::regex expected(
      stamp + "info: " BRIMLOW_PRODUCT_NAME R"( \d+\.\d+\.\d+\.\d+ session started\n)" +  //
      stamp + R"(info: running on .+ (64|32)-bit \[Version: .+\]\n)" +                 //
      stamp + R"(info: system has the following GPUs:\n([^\[].*\n)*)" +               //
      stamp + R"(info: physical memory: \d+(GB|MB|KB| bytes) free, \d+(GB|MB|KB| bytes) total; )"
              R"(virtual memory: \d+(GB|MB|KB| bytes) free, \d+(GB|MB|KB| bytes) total\n)" +
      stamp + "info: User tweaks:BLISSLCE=true;\n" +  //
      stamp + "warning: disk nearly full\n" +         //
      stamp + "info: two\nlines\n");
  EXPECT_TRUE(std::regex_match(*text, expected)) << *text;
}

// The name is the product's, a number, an underscore and four lowercase hex digits.
TEST_F(ApplicationLogTest, FileIsNamedAfterTheProductInTheStateFolder) {
  const productconfig::UserTweaks tweaks = Tweaks();
  ApplicationLog log(tweaks);
  log.Start();
  const fs::path path = log.FilePath();
  EXPECT_EQ(LogFolder(), path.parent_path());
  EXPECT_TRUE(std::regex_match(path.filename().string(),
                               std::regex(BRIMLOW_PRODUCT_NAME R"( \d+_[0-9a-f]{4}\.log)")))
      << path;
  EXPECT_TRUE(fs::exists(path));  // reserved before the first record
}

TEST_F(ApplicationLogTest, LogWithOnlyItsHeaderIsDeletedAtStop) {
  const productconfig::UserTweaks plain = Tweaks();
  // The debug record is below the default level and never reaches the file, so it does not count
  // as content; the info record does.
  EXPECT_EQ(std::nullopt, Session(plain, [] { BOOST_LOG_TRIVIAL(debug) << "filtered out"; }));
  EXPECT_NE(std::nullopt, Session(plain, [] { BOOST_LOG_TRIVIAL(info) << "kept"; }));

  // A set-up step that fails is logged before the file exists: the file still holds only its
  // header. Here the exception trace cannot be installed while another throw observer is.
  SetMachineTweak(u"LogThrownCxxExceptions", REG_DWORD, Dword(1));
  const productconfig::UserTweaks tracing = Tweaks();
  {
    // The handle must live through both sessions below, because its observer is what makes the
    // set-up step fail.
    const platform::ThrowObserverHandle other =
        platform::AddThrowObserver([](void*, const std::type_info&) noexcept {});
    EXPECT_EQ(std::nullopt, Session(tracing, [] {}));
    EXPECT_NE(std::nullopt, Session(tracing, [] { BOOST_LOG_TRIVIAL(info) << "kept"; }));
  }
  // Without this the tracing tweak would still be set in the raised-level sessions.
  registry_.Clear(HKEY_LOCAL_MACHINE, kRegistryRoot);

  // A raised level keeps the header out of the file; such a log is just as empty.
  SetMachineTweak(u"BoostLogLevel", REG_SZ, Text(u"error"));
  const productconfig::UserTweaks raised = Tweaks();
  EXPECT_EQ(std::nullopt, Session(raised, [] { BOOST_LOG_TRIVIAL(warning) << "filtered out"; }));
  // An error record passes the raised level, so the file is kept even though the header is not in
  // it.
  EXPECT_NE(std::nullopt, Session(raised, [] { BOOST_LOG_TRIVIAL(error) << "kept"; }));
}

// Records about the session's end keep no file by themselves, as the header; with other records
// they are written like any other.
TEST_F(ApplicationLogTest, SessionRecordsAloneKeepNoFile) {
  const productconfig::UserTweaks tweaks = Tweaks();
  // The two runs differ only in the warning between the session records, so that record alone
  // decides whether the file stays.
  for (const bool otherRecord : {false, true}) {
    SCOPED_TRACE(otherRecord);
    ApplicationLog log(tweaks);
    log.Start();
    log.WriteHeader();
    const fs::path path = log.FilePath();
    // Written before it is known whether the file will be kept. In the second run it must still
    // appear in the file, ahead of the warning.
    log.WriteSessionRecord("the host went away");
    if (otherRecord) BOOST_LOG_TRIVIAL(warning) << "something else";
    log.WriteSessionRecord("the end");
    log.Stop();
    ASSERT_EQ(otherRecord, fs::exists(path));
    if (otherRecord) {
      const std::string stamp = R"(\[\d\d:\d\d:\d\d\.\d{6}\] )";
      // The three records must follow each other directly and in the order they were written, with
      // nothing after the last.
      EXPECT_TRUE(std::regex_search(ReadFile(path), std::regex(stamp + "info: the host went away\n" + stamp +
                                                               "warning: something else\n" + stamp +
                                                               "info: the end\n$")))
          << ReadFile(path);
    }
  }
}

// Start removes old-0.log and keeps the 32 others. Its own new file comes on top of those, which
// makes the 33 counted at the end.
TEST_F(ApplicationLogTest, StartKeepsThe32NewestLogs) {
  fs::create_directories(LogFolder());
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 33; ++i) {  // old-0.log is the oldest
    const fs::path path = LogFolder() / ("old-" + std::to_string(i) + ".log");
    std::ofstream(path) << "earlier run\n";
    // Ages run from 100 hours for old-0 down to 68 for old-32. The time is set after the stream
    // has closed, because writing would make the file new again.
    fs::last_write_time(path, now - std::chrono::hours(100 - i));
  }
  std::ofstream(LogFolder() / "notes.txt") << "not a log\n";
  // Far older than any log, so it would be the first to go if the clean-up looked at age without
  // looking at the extension.
  fs::last_write_time(LogFolder() / "notes.txt", now - std::chrono::hours(1000));

  const productconfig::UserTweaks tweaks = Tweaks();
  ApplicationLog log(tweaks);
  log.Start();
  EXPECT_FALSE(fs::exists(LogFolder() / "old-0.log"));
  EXPECT_TRUE(fs::exists(LogFolder() / "old-1.log"));
  EXPECT_TRUE(fs::exists(LogFolder() / "old-32.log"));
  EXPECT_TRUE(fs::exists(LogFolder() / "notes.txt"));
  int logs = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(LogFolder()))
    logs += entry.path().extension() == ".log";
  EXPECT_EQ(33, logs);
}

// A log folder that cannot hold the file costs the file only: records from every level still go
// through, and standard error says so once. The folders fail for root as well.
TEST_F(ApplicationLogTest, UnusableLogFolderLeavesTheProgramRunningWithoutAFile) {
  // Files cannot be created under /proc/self, whatever the user's rights. Removing write
  // permission would not stop root.
  const auto symlinkToProc = [](const fs::path& logs) {
    fs::create_directory_symlink("/proc/self", logs);
  };
  const auto file = [](const fs::path& logs) { std::ofstream(logs) << "x"; };
  struct Case {
    const char* name;
    // Either step may be null: the first prepares the folder's path before Start, the second
    // spoils the folder while the log is running.
    std::function<void(const fs::path& logs)> before, afterStart;
  };
  const Case cases[] = {
      {"no file can be created in it", symlinkToProc, nullptr},
      {"it is a file", file, nullptr},
      {"it turns into a file after Start", nullptr,
       [&](const fs::path& logs) {
         fs::remove_all(logs);
         file(logs);
       }},
  };
  const productconfig::UserTweaks tweaks = Tweaks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also undoes the previous case. For the symbolic link this removes the link itself and leaves
    // its target alone.
    fs::remove_all(LogFolder());
    fs::create_directories(LogFolder().parent_path());
    if (c.before) c.before(LogFolder());
    // Capturing begins before the log is made and ends after it is destroyed, so a message from
    // any point in its life is counted.
    testing::internal::CaptureStderr();
    {
      ApplicationLog log(tweaks);
      log.Start();
      if (c.afterStart) c.afterStart(LogFolder());
      log.WriteHeader();
      WriteEveryLevel();
      // When the folder breaks only after Start, the path has already been chosen and is still
      // reported; in the other cases there was never a file.
      EXPECT_EQ(!c.afterStart, log.FilePath().empty());
      log.Stop();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string line = "running without a log file";
    EXPECT_NE(std::string::npos, said.find(line)) << said;
    // The first and last places found are the same, so the message appears exactly once although
    // many records were written.
    EXPECT_EQ(said.find(line), said.rfind(line)) << said;
  }
}

// Volatile, so the compiler cannot assume the value and treat the recursion as endless.
volatile bool keepRecursing = true;

// Uses up the stack quickly, at over a kilobyte a call. Reading the frame after the inner call
// returns keeps that call from becoming a jump that would reuse the same frame.
int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return keepRecursing ? Recurse(depth + 1) + frame[0] : frame[0];
}

[[gnu::noinline]] void Throw() { throw std::runtime_error("boom"); }

// An exception that leaves a noexcept function calls std::terminate, which by default aborts. That
// is why this case expects SIGABRT.
void ThrowThroughNoexcept() noexcept { Throw(); }

// A process that ends on a signal or through std::terminate leaves a last record in its log file
// and on standard error, then ends as the signal would have ended it.
TEST_F(ApplicationLogTest, AFatalEndLeavesALastRecordAndEndsAsTheSignalWould) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*end)();
    int signal;
    const char* said;    // on standard error (POSIX extended regular expression)
    const char* record;  // in the file, after the record prefix
    const char* logged;  // in the file besides, when something
  };
  // Crashes and aborts are expected to list a stack, while the record of a termination request
  // ends after the thread number. For the stack overflow the listing must hold exactly 64 lines,
  // however deep the recursion went.
  const Case cases[] = {
      {"a crash",
       [] {
         // Address 16 is 0x10 in the record. Reading it through a volatile variable keeps the
         // compiler from seeing the bad address and changing the access.
         volatile std::uintptr_t address = 16;
         *reinterpret_cast<volatile int*>(address) = 1;
       },
       SIGSEGV, "the process ends on signal 11 \\(SIGSEGV\\) at address 0x10",
       R"(the process ends on signal 11 \(SIGSEGV\) at address 0x10, code 1 in thread \d+; its stack:\n.*\[0x)",
       nullptr},
      // The main thread's stack overflows: the record is written on a stack of its own.
      {"a stack overflow", [] { Recurse(0); }, SIGSEGV, "signal 11 \\(SIGSEGV\\)",
       R"(the process ends on signal 11 \(SIGSEGV\) at address 0x[0-9a-f]+, code \d in thread \d+; its stack:\n(.*\[0x.*\n){64}$)",
       nullptr},
      {"an abort", [] { std::abort(); }, SIGABRT, "signal 6 \\(SIGABRT\\)",
       R"(the process ends on signal 6 \(SIGABRT\) sent by process \d+ in thread \d+; its stack:\n.*\[0x)", nullptr},
      {"a termination request", [] { ::raise(SIGTERM); }, SIGTERM, "signal 15 \\(SIGTERM\\) sent by process",
       R"(the process ends on signal 15 \(SIGTERM\) sent by process \d+ in thread \d+\n$)", nullptr},
      // The record's write to standard error fails instead of signalling again.
      {"a termination request with standard error a pipe nobody reads",
       [] {
         int ends[2];
         // With the read end closed, a write to standard error fails and would normally raise
         // SIGPIPE. The process must still end on SIGTERM. The expected output is empty because
         // nothing can arrive there.
         if (::pipe(ends) == 0 && ::close(ends[0]) == 0) ::dup2(ends[1], STDERR_FILENO);
         ::raise(SIGTERM);
       },
       SIGTERM, "", R"(the process ends on signal 15 \(SIGTERM\) sent by process \d+ in thread \d+\n$)", nullptr},
      {"an escaping exception", [] { ThrowThroughNoexcept(); }, SIGABRT, "signal 6 \\(SIGABRT\\)",
       R"(the process ends on signal 6 \(SIGABRT\))", R"(\] fatal: the process ends: an exception escaped: \(std::runtime_error\) boom\n)"},
  };
  const productconfig::UserTweaks tweaks = Tweaks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
    if (c.signal == SIGSEGV) continue;  // AddressSanitizer takes the faults itself
#endif
    // Leaves only the file of the coming child in the folder, so the first entry found below is
    // the right one.
    fs::remove_all(LogFolder());
    // The block runs in a child process, so its death does not end the test, and its file stays on
    // disk for the parent. The log must start first, because the fatal record needs the file's
    // path. KilledBySignal fails if the child exits normally, even with an error code.
    EXPECT_EXIT(
        {
          ApplicationLog log(tweaks);
          log.Start();
          const FatalEndRecord record(log.FilePath());
          log.WriteHeader();
          c.end();
        },
        ::testing::KilledBySignal(c.signal), c.said);
    ASSERT_TRUE(fs::exists(LogFolder()));
    const fs::directory_iterator file(LogFolder());
    ASSERT_NE(fs::directory_iterator(), file);
    const std::string text = ReadFile(file->path());
    const std::string stamp = R"(\[\d\d:\d\d:\d\d\.\d{6}\] )";
    // The prefix shows that the last record has the same form as ordinary ones, at level fatal.
    EXPECT_TRUE(std::regex_search(text, std::regex(stamp + "fatal: " + c.record))) << text;
    // Only the escaping exception has this second record, which gives the exception's type and
    // message; the signal record alone would not tell them.
    if (c.logged) {
      EXPECT_TRUE(std::regex_search(text, std::regex(c.logged))) << text;
    }
  }
}

TEST_F(ApplicationLogTest, ThrownExceptionsAreTracedOnlyWhenTheTweakIsOn) {
  // A value of 0 must behave like a tweak that is not set, so its presence alone does not turn
  // tracing on.
  for (const DWORD value : {0u, 1u}) {
    SCOPED_TRACE(value);
    SetMachineTweak(u"LogThrownCxxExceptions", REG_DWORD, Dword(value));
    const productconfig::UserTweaks tweaks = Tweaks();
    const std::optional<std::string> text = Session(tweaks, [] {
      try {
        throw std::runtime_error("boom");
      } catch (const std::runtime_error&) {
      }
      // Keeps the file in the run without tracing, where it would otherwise hold only the header
      // and be deleted at Stop.
      BOOST_LOG_TRIVIAL(info) << "after";
    });
    ASSERT_TRUE(text);
    EXPECT_EQ(value == 1, text->find("error: exception thrown: std::runtime_error, what=boom\n") !=
                              std::string::npos)
        << *text;
  }
}

TEST_F(ApplicationLogTest, DebuggerSinkWritesToStandardErrorOnlyUnderATracer) {
  const productconfig::UserTweaks tweaks = Tweaks();
  {
    ::testing::internal::CaptureStderr();
    ApplicationLog log(tweaks);
    log.Start();
    BOOST_LOG_TRIVIAL(warning) << "no debugger";
    // Read while the log is still running, so the record has already been handled by the sinks.
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  }

  // A child traced by this process logs; its standard error is a pipe read here. The debugger
  // attaches before Start, or after a first record was written without it.
  for (const bool attachLater : {false, true}) {
    SCOPED_TRACE(attachLater);
    int pipeEnds[2];
    // The pipe stands in for the child's standard error, because the capture used above belongs to
    // the parent's process.
    ASSERT_EQ(0, pipe(pipeEnds));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
      dup2(pipeEnds[1], STDERR_FILENO);
      close(pipeEnds[0]);
      // Makes the parent the tracer. Exit code 2 tells it that ptrace was refused. _exit is used
      // so the forked copy of the test program runs no destructors or exit handlers.
      if (!attachLater && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
      ApplicationLog log(tweaks);
      log.Start();
      if (attachLater) {
        BOOST_LOG_TRIVIAL(warning) << "before the debugger";
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
        // Waits a little longer than the interval between debugger checks, so the next record is
        // written after the tracer can have been noticed.
        std::this_thread::sleep_for(DebuggerCheck::kInterval + std::chrono::milliseconds(50));
      }
      BOOST_LOG_TRIVIAL(debug) << "filtered out";
      BOOST_LOG_TRIVIAL(warning) << "under a debugger";
      _exit(0);
    }
    // The parent must close its own write end, or the read loop below would never see the end of
    // the data.
    close(pipeEnds[1]);
    int status = 0;
    // A traced child stops at each signal it receives. Each stop is answered by letting it
    // continue with that same signal, until it exits.
    while (waitpid(child, &status, 0) == child && WIFSTOPPED(status))
      ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(WSTOPSIG(status)));
    std::string output;
    char buffer[256];
    // Read only after the child has ended. This works because its few lines fit in the pipe's
    // buffer; with much more output the child would block on writing.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    close(pipeEnds[0]);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "ptrace is not permitted here";
    // The whole output must be this one line, so neither the debug record nor the one written
    // before the tracer attached may appear.
    EXPECT_TRUE(std::regex_match(output, std::regex(R"(\[\d\d:\d\d:\d\d\.\d{6}\] warning: under a debugger\n)")))
        << output;
  }
}

}  // namespace
}  // namespace apputils
