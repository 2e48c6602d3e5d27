#pragma once
// Running a job: load its texts, read its file list, hand it to its mode.
//
// Threads: the GUI thread, with the QApplication made; the handlers run on it too.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ftppush/job.h"
#include "ftppush/settings.h"

namespace ftppush {

// Where each mode's work goes; the upload engine, the progress dialog, the connection test and the
// mail sender fill these in. A mode whose handler is empty is missing from this build: running it
// says so in a message box instead of pretending to succeed.
struct CModeHandlers {
  // Modes 0 and 2: runs the progress dialog modally over `settings`; returns its result: 1 when the
  // job ran to its end, 2 when it was cancelled or failed, -1 when the dialog could not be made.
  std::function<int(CSettings& settings)> upload;
  // Modes 3 and 4: connects and logs in, shows the result over `ownerWindow` (0: no owner) and
  // returns when the test is over.
  std::function<void(CSettings& settings, std::uint32_t ownerWindow)> connectionTest;
  // Mode 1: `arguments` are all decoded arguments (attachment path, attachment name, subject, text,
  // recipient address, recipient name, ...).
  std::function<void(const std::vector<std::u16string>& arguments)> mail;
};

// Loads the translation file, then runs the mode; returns the exit code. A translation file that
// cannot be loaded ends the run with a message box naming the file and the reason, and exit code 0
// as for an unusable command line: no job runs with texts that cannot be shown.
int RunJob(CJob& job, const CModeHandlers& handlers);

}  // namespace ftppush
