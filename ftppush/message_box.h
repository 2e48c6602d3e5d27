#pragma once
// The message box ftppush shows when it cannot start a job. Modal; returns when the user closes it.
// GUI thread only, with the QApplication made.

#include <string>

namespace ftppush {

// An error box with an OK button, an empty caption and no owner.
void ShowErrorBox(const std::u16string& text);

}  // namespace ftppush
