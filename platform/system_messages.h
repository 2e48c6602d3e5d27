#pragma once
// The system message table: the texts FormatMessageW would give for the HRESULTs and Win32 error
// codes this system meets. Texts keep the system's line ends (most end in ".\r\n"), so callers
// trim them as they would on Windows. Safe from any thread.

#include <optional>
#include <string_view>

#include "platform/types.h"

namespace platform {

// The text for `code`, an HRESULT or a Win32 error code; an HRESULT of the Win32 facility reads as
// its Win32 code. Nothing for codes the table lacks.
std::optional<std::u16string_view> LookUpSystemMessage(DWORD code);

}  // namespace platform
