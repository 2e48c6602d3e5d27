/*
 * Writes a page's console messages and the end of its renderer to the Boost trivial log, with
 * console levels mapped to log severities by SeverityOf.
 */
#include "cefsetup/shell/js_application_logger.h"

#include <boost/log/trivial.hpp>

#include "platform/text_conversion.h"

namespace cefsetup::shell {
namespace {

boost::log::trivial::severity_level SeverityOf(cef_log_severity_t level) {
  switch (level) {
    case LOGSEVERITY_INFO:
      return boost::log::trivial::info;
    case LOGSEVERITY_WARNING:
      return boost::log::trivial::warning;
    case LOGSEVERITY_ERROR:
    case LOGSEVERITY_FATAL:
      return boost::log::trivial::error;
    // Levels not named above, such as verbose, end up at trace, the lowest severity.
    default:
      return boost::log::trivial::trace;
  }
}

}  // namespace

void JsApplicationLogger::OnConsoleMessage(cef_log_severity_t level, const std::string& message,
                                           const std::u16string& source, int line) {
  // BOOST_LOG_TRIVIAL accepts only a literal severity name, so a computed one is passed as a
  // parameter to the same logger.
  BOOST_LOG_STREAM_WITH_PARAMS(boost::log::trivial::logger::get(), (boost::log::keywords::severity = SeverityOf(level)))
      << "from JavaScript in \"" << platform::Utf16ToUtf8(source) << "\", line " << line << ": " << message;
}

// Not virtual, so a logger that drops console messages still writes this.
void IJsApplicationLogger::OnRenderProcessTerminated(bool killed) {
  if (killed) {
    BOOST_LOG_TRIVIAL(warning) << "Render process has been killed";
  } else {
    BOOST_LOG_TRIVIAL(error) << "Render process crashed or exited abnormally";
  }
}

}  // namespace cefsetup::shell
