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
  virtual void OnRenderProcessTerminated(bool killed) = 0;
};

// Writes through the application log: `from JavaScript in "<source>", line <n>: <message>` at the
// severity of the console level, and the renderer's end at info (killed) or error.
class JsApplicationLogger final : public IJsApplicationLogger {
 public:
  void OnConsoleMessage(cef_log_severity_t level, const std::string& message, const std::u16string& source,
                        int line) override;
  void OnRenderProcessTerminated(bool killed) override;
};

class JsApplicationDummyLogger final : public IJsApplicationLogger {
 public:
  void OnConsoleMessage(cef_log_severity_t, const std::string&, const std::u16string&, int) override {}
  void OnRenderProcessTerminated(bool) override {}
};

}  // namespace cefsetup::shell
