#pragma once
// Makes the page shell of a new web view: an application shell whose popups are modal dialogs of
// the application window (no icons of their own), whose credential requests are answered from the
// stored proxy settings or the credentials dialog, whose loggers follow the user's tweaks, and
// whose links nobody else answers leave the application (see cefsetup/shell/default_url_handlers.h).
// Any thread.

#include <memory>

#include "cefsetup/shell/web_view_shell.h"
#include "productconfig/user_tweaks.h"

namespace cefwindows::shell {

std::shared_ptr<cefsetup::shell::IWebViewShell> CreatePageShell(
    const productconfig::IUserTweaks& tweaks = productconfig::GetUserTweaks());

}  // namespace cefwindows::shell
