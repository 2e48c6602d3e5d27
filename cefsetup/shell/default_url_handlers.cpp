#include "cefsetup/shell/default_url_handlers.h"

#include <algorithm>
#include <thread>

#include <boost/log/trivial.hpp>

#include "platform/shell_execute.h"
#include "platform/text_conversion.h"

namespace cefsetup::shell {
namespace {

// Schemes are ASCII and compare without case; `prefix` is lower case.
bool StartsWith(const std::u16string& url, std::u16string_view prefix) {
  return url.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), url.begin(), [](char16_t p, char16_t c) {
           return p == (c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c);
         });
}

}  // namespace

bool OpenExternally(const std::u16string& url, bool userGesture) {
  if (StartsWith(url, u"about:") || StartsWith(url, u"chrome:") || StartsWith(url, u"file://")) return true;
  if (!StartsWith(url, u"http:") && !StartsWith(url, u"https:") && !StartsWith(url, u"mailto:")) {
    BOOST_LOG_TRIVIAL(warning) << "Link not opened, its scheme is not opened outside the application: "
                               << platform::Utf16ToUtf8(url);
    return true;
  }
  // A page alone never starts the user's programs: a script's loop would start them again and again.
  if (!userGesture) {
    BOOST_LOG_TRIVIAL(warning) << "Link not opened, no click or key of the user is behind it: "
                               << platform::Utf16ToUtf8(url);
    return true;
  }
  // xdg-open may take seconds (it can run a browser in the foreground): its verdict is awaited off
  // the engine's thread, which the link's handler runs on.
  std::thread([url] {
    if (ShellExecuteW(0, u"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL) <= 32) {
      BOOST_LOG_TRIVIAL(warning) << "Cannot open link in the default program: " << platform::Utf16ToUtf8(url);
    }
  }).detach();
  return true;
}

bool OpenPopupLinkExternally(const std::u16string& url, bool userGesture) {
  if (StartsWith(url, u"file://")) return false;
  return OpenExternally(url, userGesture);
}

void ConnectDefaultUrlHandlers(IJsApplicationShell& shell) {
  shell.ConnectMainFrameLinkNavigation(&OpenExternally);
  shell.ConnectOpenUrl(&OpenExternally);
  shell.ConnectPopupLinkNavigation(&OpenPopupLinkExternally);
}

}  // namespace cefsetup::shell
