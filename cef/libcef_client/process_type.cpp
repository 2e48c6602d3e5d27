/*
 * Sorts a process into one of four kinds by two switches.
 */
#include "cef/libcef_client/process_type.h"

namespace cefclient {

ProcessType GetProcessType(CefRefPtr<CefCommandLine> commandLine) {
  if (!commandLine) commandLine = CefCommandLine::GetGlobalCommandLine();
  // Tested first, so it wins over any type.
  if (commandLine->HasSwitch("single-process")) return ProcessType::SingleProcess;
  const CefString type = commandLine->GetSwitchValue("type");
  if (type == CefString("renderer")) return ProcessType::Renderer;
  // A missing switch and "--type=" both end here.
  if (type.empty()) return ProcessType::Browser;
  return ProcessType::Other;
}

}  // namespace cefclient
