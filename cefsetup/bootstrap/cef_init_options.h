#pragma once
// What a lazy engine context asks of the engine's global settings; turned into CefSettings by
// MakeCefSettings (cef_settings_fill.h). A plain record: any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "cef/engine/cef_base.h"

namespace cefsetup::bootstrap {

enum class LogSeverity : std::int32_t { verbose = 0, info = 1, warning = 2, error = 3, disabled = 4 };

// The engine's severity for ours; disabled becomes LOGSEVERITY_DISABLE.
cef_log_severity_t ToCefLogSeverity(LogSeverity severity);

struct CefInitOptions {
  bool multiThreadedMessageLoop = false;
  bool useProfileDirectories = false;
  bool inMemoryCache = false;
  void* module = nullptr;  // null: the executable
  std::optional<std::u16string> cachePath;
  std::u16string logFile;
  LogSeverity logSeverity = LogSeverity::disabled;
  std::int32_t chromeMajorVersion = 0;  // 0: the engine's own user agent
};

}  // namespace cefsetup::bootstrap
