#pragma once
// Mode 1: hands one file to the user's mail program as the attachment of a new message, for the
// user to review and send. Tries Simple MAPI (the default client's compose window), then an ".eml"
// file opened with its program, then the "Outlook" stand-in; when all fail, a warning box shows the
// MAPI error. Nothing happens when the file does not exist.
// GUI thread, with the QApplication made and the texts loaded.

#include <string>
#include <vector>

#include "ftppush/mail/simple_mapi.h"

namespace ftppush::mail {

// `arguments`: file path, attachment name, subject, text, recipient address and optionally the
// recipient name (at least five).
void RunMailMode(const std::vector<std::u16string>& arguments, const SimpleMapiLibrary& mapi = LoadSimpleMapi());

}  // namespace ftppush::mail
