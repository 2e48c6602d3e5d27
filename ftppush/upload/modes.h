#pragma once
// The upload and connection-test modes of ftppush, as CModeHandlers entries.
//
// Threads: the GUI thread, with the QApplication made.

#include <cstdint>

#include "ftppush/settings.h"

namespace ftppush {

// Runs the progress dialog modally over `settings`: 1 when the job ran to its end, 2 when it was
// cancelled or failed, -1 when the dialog could not be made.
int RunUpload(CSettings& settings);

// Connects and logs in with `settings` (its file list empty), shows the result over the host window
// `ownerWindow` (0: none) and returns when the box is closed. Runs the platform message loop of the
// calling thread meanwhile.
void RunConnectionTest(CSettings& settings, std::uint32_t ownerWindow);

}  // namespace ftppush
