/*
 * Builds the engine settings in one pass, checking the required paths as it copies them; the first
 * missing one ends the call, so no half-filled settings get out.
 */
#include "cefsetup/bootstrap/cef_settings_fill.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/text_conversion.h"

namespace cefsetup::bootstrap {
namespace {

const std::u16string& Existing(const std::u16string& path) {
  std::error_code error;
  // With the error argument a failed lookup gives false and doesn't throw, so a path that can't be
  // examined is reported as missing too.
  if (!std::filesystem::exists(std::filesystem::path(path), error)) {
    throw std::runtime_error("CEF path doesn't exist: " + platform::Utf16ToUtf8(path));
  }
  return path;
}

}  // namespace

CefSettings MakeCefSettings(const CefInitOptions& options, const CefInstallPaths& paths) {
  CefSettings settings;
  settings.windowless_rendering_enabled = 1;
  settings.multi_threaded_message_loop = options.multiThreadedMessageLoop ? 1 : 0;
  settings.resources_dir_path = Existing(paths.resourcesDir);
  settings.locales_dir_path = Existing(paths.localesDir);
  // In-memory mode wins over a given path; the engine keeps its cache in memory when cache_path
  // stays empty.
  if (!options.inMemoryCache && options.cachePath) settings.cache_path = *options.cachePath;
  if (options.useProfileDirectories) settings.user_data_path = paths.userDataDir;
  settings.browser_subprocess_path = Existing(paths.subprocessExe);
  settings.log_severity = ToCefLogSeverity(options.logSeverity);
  if (settings.log_severity != LOGSEVERITY_DISABLE && !options.logFile.empty()) settings.log_file = options.logFile;
  if (options.chromeMajorVersion != 0) {
    settings.user_agent_product = u"Chrome/" + platform::Utf8ToUtf16(std::to_string(options.chromeMajorVersion)) + u".0.0.0";
  }
  return settings;
}

}  // namespace cefsetup::bootstrap
