/*
 * Translates the program's log severities one to one into the engine's constants.
 */
#include "cefsetup/bootstrap/cef_init_options.h"

namespace cefsetup::bootstrap {

cef_log_severity_t ToCefLogSeverity(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::verbose: return LOGSEVERITY_VERBOSE;
    case LogSeverity::info: return LOGSEVERITY_INFO;
    case LogSeverity::warning: return LOGSEVERITY_WARNING;
    case LogSeverity::error: return LOGSEVERITY_ERROR;
    // Out-of-range values also end at the final return, so a cast 7 disables logging.
    case LogSeverity::disabled: break;
  }
  return LOGSEVERITY_DISABLE;
}

}  // namespace cefsetup::bootstrap
