#pragma once
// Where the Javascript binder reports the calls that cross between native code and page script:
// one start and one end per call, for native operations the page calls ("C++") and for page
// functions native code calls ("Javascript"). Call ids are those of the binder; names are UTF-8.
// Ending a call the logger does not know does nothing. Called from the engine's UI thread and
// from the binder's dispatcher thread, so implementations are thread-safe.

#include <cstdint>
#include <exception>
#include <string>

namespace cefsetup::binder {

class IRemoteCallsLogger {
 public:
  virtual ~IRemoteCallsLogger() = default;
  virtual void OnNativeCallStarted(const std::string& name, std::uint64_t callId) = 0;
  virtual void OnNativeCallSucceeded(std::uint64_t callId) = 0;
  virtual void OnNativeCallFailed(std::uint64_t callId, const std::exception_ptr& error) = 0;
  virtual void OnScriptCallStarted(const std::string& name, std::uint64_t callId) = 0;
  virtual void OnScriptCallSucceeded(std::uint64_t callId) = 0;
  virtual void OnScriptCallFailed(std::uint64_t callId, const std::exception_ptr& error) = 0;
};

// Logs nothing: what the binder uses when call logging is off.
class DummyRemoteCallsLogger final : public IRemoteCallsLogger {
 public:
  void OnNativeCallStarted(const std::string&, std::uint64_t) override {}
  void OnNativeCallSucceeded(std::uint64_t) override {}
  void OnNativeCallFailed(std::uint64_t, const std::exception_ptr&) override {}
  void OnScriptCallStarted(const std::string&, std::uint64_t) override {}
  void OnScriptCallSucceeded(std::uint64_t) override {}
  void OnScriptCallFailed(std::uint64_t, const std::exception_ptr&) override {}
};

}  // namespace cefsetup::binder
