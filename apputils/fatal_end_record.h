#pragma once
// The last record of a process that ends where its logger cannot follow: on a signal whose default
// action ends the process (a crash, an abort, a kill that can be caught) or through std::terminate.
//
// A signal's record is written by the handler itself with write(2), in the log's record format
// ("[<uptime>] fatal: ..."), to the log file and to standard error, with the stack's return
// addresses for a crash; then the signal's default action runs, so the exit status and a core dump
// stay what they would have been. std::terminate logs the escaping exception through the trivial
// logger, then aborts (which the SIGABRT record follows). SIGKILL, the kernel's out-of-memory kill
// included, leaves no record. Signals that had a handler of their own, or were ignored, when the
// record was installed keep them.
//
// Construct it right after the log's Start, so that its uptimes agree with the log's.
//
// Threads: construct and destroy on the main thread, which gets an alternate signal stack so that
// overflowing its stack is recorded too (an overflow on another thread is not). One at a time.

#include <filesystem>

namespace apputils {

class FatalEndRecord {
 public:
  // Appends to `logFile`; with an empty path (no log file), writes to standard error only.
  // Throws std::logic_error when another one exists.
  explicit FatalEndRecord(const std::filesystem::path& logFile);
  // Puts back the previous handlers.
  ~FatalEndRecord();
  FatalEndRecord(const FatalEndRecord&) = delete;
  FatalEndRecord& operator=(const FatalEndRecord&) = delete;
};

}  // namespace apputils
