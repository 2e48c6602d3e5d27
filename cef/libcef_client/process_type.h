#pragma once
// Which kind of process this is, from its command line.

#include <cstdint>

#include "cef/engine/cef_command_line.h"

namespace cefclient {

enum class ProcessType : std::int32_t { Browser = 0, Renderer = 1, Other = 2, SingleProcess = 3 };

// A null command line means this process's own.
ProcessType GetProcessType(CefRefPtr<CefCommandLine> commandLine);

}  // namespace cefclient
