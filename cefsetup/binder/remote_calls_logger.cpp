/*
 * Keeps one table of pending calls per direction, keyed by call id, and writes the log lines from
 * it. The public methods only choose the label and the table; Started and Ended do the work and
 * hold the lock over both the table change and the log line. Success and failure share Ended and
 * differ in whether an error pointer is passed.
 */
#include "cefsetup/binder/remote_calls_logger.h"

#include <boost/log/trivial.hpp>

namespace cefsetup::binder {
namespace {

constexpr std::string_view kNative = "C++";
constexpr std::string_view kScript = "Javascript";
constexpr std::size_t kNamedPending = 3;

std::string Quoted(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + '"';
}

// An exception_ptr can be read only by rethrowing it. A null pointer, or an exception not derived
// from std::exception, ends at the fixed text below.
std::string ErrorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "<unknown exception type>";
}

// " (" the first names, unescaped ", and N other calls" " are still pending)", or nothing.
std::string PendingSuffix(const std::unordered_map<std::uint64_t, std::string>& table) {
  if (table.empty()) return {};
  std::string suffix = " (";
  std::size_t named = 0;
  // The names come in the hash table's order, not in the order the calls started.
  for (auto it = table.begin(); it != table.end() && named < kNamedPending; ++it, ++named) {
    if (named > 0) suffix += ", ";
    suffix += '"' + it->second + '"';
  }
  // With exactly 3 pending calls there is no tail; with 5 it counts the remaining 2.
  if (table.size() > kNamedPending) suffix += ", and " + std::to_string(table.size() - kNamedPending) + " other calls";
  return suffix + " are still pending)";
}

}  // namespace

void RemoteCallsLogger::OnNativeCallStarted(const std::string& name, std::uint64_t id) {
  Started(kNative, native_, name, id);
}
void RemoteCallsLogger::OnNativeCallSucceeded(std::uint64_t id) { Ended(kNative, native_, id, nullptr); }
void RemoteCallsLogger::OnNativeCallFailed(std::uint64_t id, std::exception_ptr error) {
  // The address is never null, so even an empty exception_ptr is logged as a failure.
  Ended(kNative, native_, id, &error);
}
void RemoteCallsLogger::OnScriptCallStarted(const std::string& name, std::uint64_t id) {
  Started(kScript, script_, name, id);
}
void RemoteCallsLogger::OnScriptCallSucceeded(std::uint64_t id) { Ended(kScript, script_, id, nullptr); }
void RemoteCallsLogger::OnScriptCallFailed(std::uint64_t id, std::exception_ptr error) {
  Ended(kScript, script_, id, &error);
}

void RemoteCallsLogger::Started(std::string_view label, Table& table, const std::string& name, std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  // An id that is still pending gets the new name, and the earlier call leaves the table without
  // an end line.
  table.insert_or_assign(id, name);
  BOOST_LOG_TRIVIAL(trace) << label << " call " << Quoted(name) << " started with id " << id;
}

void RemoteCallsLogger::Ended(std::string_view label, Table& table, std::uint64_t id,
                              const std::exception_ptr* error) {
  const std::lock_guard lock(mutex_);
  const auto it = table.find(id);
  if (it == table.end()) return;
  // The name is moved out before erase destroys the entry, and the entry goes before PendingSuffix
  // runs, so a call is not listed as pending in its own end line.
  const std::string name = std::move(it->second);
  table.erase(it);
  if (error == nullptr) {
    BOOST_LOG_TRIVIAL(trace) << label << " call " << Quoted(name) << " succeed" << PendingSuffix(table);
  } else {
    BOOST_LOG_TRIVIAL(error) << label << " call " << Quoted(name) << " failed, error: " << ErrorText(*error)
                             << PendingSuffix(table);
  }
}

// The tweak is read once, here; a later change does not affect a logger already created.
std::shared_ptr<IRemoteCallsLogger> CreateRemoteCallsLogger(const productconfig::IUserTweaks& tweaks) {
  if (tweaks.AllowRemoteCallsLogs()) return std::make_shared<RemoteCallsLogger>();
  return std::make_shared<DummyRemoteCallsLogger>();
}

}  // namespace cefsetup::binder
