#pragma once
// Where a page's console messages and its renderer's end are written. Called on the engine's UI
// thread.

#include <string>

#include "cef/engine/cef_base.h"

namespace cefsetup::shell {

class IJsApplicationLogger {
 public:
  virtual ~IJsApplicationLogger() = default;
  virtual void OnConsoleMessage(cef_log_severity_t level, const std::string& message, const std::u16string& source,
                                int line) = 0;
  // Every logger writes the renderer's end, at warning (killed) or error: the page and the calls
  // it had not answered are gone, whatever the logging tweaks say.
  void OnRenderProcessTerminated(bool killed);
};

// Writes a page's console through the application log: `from JavaScript in "<source>", line <n>:
// <message>` at the severity of the console level.
class JsApplicationLogger final : public IJsApplicationLogger {
 public:
  void OnConsoleMessage(cef_log_severity_t level, const std::string& message, const std::u16string& source,
                        int line) override;
};

// Leaves a page's console out of the log.
class JsApplicationDummyLogger final : public IJsApplicationLogger {
 public:
  void OnConsoleMessage(cef_log_severity_t, const std::string&, const std::u16string&, int) override {}
};

}  // namespace cefsetup::shell
