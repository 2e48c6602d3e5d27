#pragma once
// Diagnostic log lines for the calls of the Javascript binder, both directions: native operations
// called from page script ("C++") and page functions called from native code ("Javascript"). A
// call's start writes a trace line; its end writes a trace line on success (cancellation counts
// as success) or an error line on failure, followed by the calls of the same direction still
// pending. Ending a call that is not pending (ended already, or started before the logger
// existed) writes nothing.
//
//   C++ call "save \"a\"" started with id 7
//   C++ call "save \"a\"" succeed ("load", "list", "find", and 2 other calls are still pending)
//   Javascript call "render" failed, error: <what()> (or <unknown exception type>)
//
// A call's own lines escape its name (\" and \\); the pending list shows names as they are.
//
// Threads: safe from any thread; the binder calls it on the engine's UI thread (starts and
// cancellations) and on its dispatcher (completions). One mutex serialises the tables and the
// writes, so lines come in the order of the calls.

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "productconfig/user_tweaks.h"

namespace cefsetup::binder {

class IRemoteCallsLogger {
 public:
  virtual ~IRemoteCallsLogger() = default;
  virtual void OnNativeCallStarted(const std::string& name, std::uint64_t id) = 0;
  virtual void OnNativeCallSucceeded(std::uint64_t id) = 0;
  virtual void OnNativeCallFailed(std::uint64_t id, std::exception_ptr error) = 0;
  virtual void OnScriptCallStarted(const std::string& name, std::uint64_t id) = 0;
  virtual void OnScriptCallSucceeded(std::uint64_t id) = 0;
  virtual void OnScriptCallFailed(std::uint64_t id, std::exception_ptr error) = 0;
};

class DummyRemoteCallsLogger final : public IRemoteCallsLogger {
 public:
  void OnNativeCallStarted(const std::string&, std::uint64_t) override {}
  void OnNativeCallSucceeded(std::uint64_t) override {}
  void OnNativeCallFailed(std::uint64_t, std::exception_ptr) override {}
  void OnScriptCallStarted(const std::string&, std::uint64_t) override {}
  void OnScriptCallSucceeded(std::uint64_t) override {}
  void OnScriptCallFailed(std::uint64_t, std::exception_ptr) override {}
};

class RemoteCallsLogger final : public IRemoteCallsLogger {
 public:
  void OnNativeCallStarted(const std::string& name, std::uint64_t id) override;
  void OnNativeCallSucceeded(std::uint64_t id) override;
  void OnNativeCallFailed(std::uint64_t id, std::exception_ptr error) override;
  void OnScriptCallStarted(const std::string& name, std::uint64_t id) override;
  void OnScriptCallSucceeded(std::uint64_t id) override;
  void OnScriptCallFailed(std::uint64_t id, std::exception_ptr error) override;

 private:
  // Pending calls of one direction: id -> name.
  using Table = std::unordered_map<std::uint64_t, std::string>;

  void Started(std::string_view label, Table& table, const std::string& name, std::uint64_t id);
  // `error` null: the call succeeded.
  void Ended(std::string_view label, Table& table, std::uint64_t id, const std::exception_ptr* error);

  std::mutex mutex_;
  Table native_;  // guarded by mutex_
  Table script_;  // guarded by mutex_
};

// The logger a browser shell creates once and hands to each of its binders: a RemoteCallsLogger
// when the AllowRemoteCallsLogs tweak is set, else a DummyRemoteCallsLogger.
std::shared_ptr<IRemoteCallsLogger> CreateRemoteCallsLogger(const productconfig::IUserTweaks& tweaks);

}  // namespace cefsetup::binder
