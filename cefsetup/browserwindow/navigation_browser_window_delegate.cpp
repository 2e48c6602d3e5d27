/*
 * Carries navigation commands to the own browser and turns its engine callbacks into signals.
 * Commands travel through the base class's CallWithBrowserAsync; callbacks are filtered, mostly
 * with IsOwnBrowser, and then emitted through EmitLogged. Since the base class holds the browser
 * the filter compares with, creation must update the base before filtering, and closing must
 * filter before the base forgets the browser.
 */
#include "cefsetup/browserwindow/navigation_browser_window_delegate.h"

#include <boost/system/system_error.hpp>
#include <stdexcept>

#include "brimlowutils/error/exception_description.h"
#include "cef/engine/cef_helpers.h"
#include "cef/libcef_client/cef_error_category.h"

namespace cefsetup::browserwindow {
namespace {

// Keeps a slot's exception from unwinding into the engine code that made the callback. The
// argument pack lets one helper serve signals without arguments and those that carry a status or
// an error.
template <class Signal, class... Args>
void EmitLogged(const char* label, const Signal& signal, const Args&... args) {
  try {
    signal(args...);
  } catch (...) {
    brimlowutils::LogException(label, std::current_exception());
  }
}

}  // namespace

void NavigationBrowserWindowDelegate::LoadURL(const std::u16string& url) {
  // Checked on the calling thread so that the caller receives the exception; thrown inside the
  // task, it would only be logged.
  if (url.empty()) throw std::invalid_argument("cannot load empty URL");
  // The URL is captured by value because the caller's string may be gone when the task runs.
  CallWithBrowserAsync([url](CefRefPtr<CefBrowser> browser) {
    // Without an own browser at the time of the call the command is dropped, not kept for a later
    // browser.
    if (browser) browser->GetMainFrame()->LoadURL(CefString(url));
  });
}

void NavigationBrowserWindowDelegate::Reload() {
  CallWithBrowserAsync([](CefRefPtr<CefBrowser> browser) {
    if (browser) browser->Reload();
  });
}

void NavigationBrowserWindowDelegate::StopLoad() {
  CallWithBrowserAsync([](CefRefPtr<CefBrowser> browser) {
    if (browser) browser->StopLoad();
  });
}

signals::connection NavigationBrowserWindowDelegate::ConnectBrowserCreated(std::function<void()> slot) {
  return browserCreated_.Connect(std::move(slot));
}
signals::connection NavigationBrowserWindowDelegate::ConnectBrowserDestroyed(std::function<void()> slot) {
  return browserDestroyed_.Connect(std::move(slot));
}
signals::connection NavigationBrowserWindowDelegate::ConnectRenderProcessTerminated(std::function<void()> slot) {
  return renderProcessTerminated_.Connect(std::move(slot));
}
signals::connection NavigationBrowserWindowDelegate::ConnectRenderViewReady(std::function<void()> slot) {
  return renderViewReady_.Connect(std::move(slot));
}
signals::connection NavigationBrowserWindowDelegate::ConnectLoadEnd(std::function<void(const int&)> slot) {
  return loadEnd_.Connect(std::move(slot));
}
signals::connection NavigationBrowserWindowDelegate::ConnectLoadError(
    std::function<void(const std::exception_ptr&)> slot) {
  return loadError_.Connect(std::move(slot));
}

void NavigationBrowserWindowDelegate::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  // The base must store the browser first, or IsOwnBrowser would reject even the first one. A
  // popup isn't stored, so it fails the test and raises no signal.
  BaseBrowserWindowDelegate::OnBrowserCreated(browser);
  if (IsOwnBrowser(browser)) EmitLogged("OnBrowserCreated", browserCreated_);
}

void NavigationBrowserWindowDelegate::OnBrowserClosed(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  // The signal goes out before the base clears the browser, so during it IsOwnBrowser still
  // recognizes the closing one. With own browser 1, closing 2 emits nothing and closing 1 emits; a
  // null argument or the absence of an own browser emits too.
  if (!browser || !GetOwnBrowser() || IsOwnBrowser(browser)) EmitLogged("OnBrowserWindowDestroyed", browserDestroyed_);
  BaseBrowserWindowDelegate::OnBrowserClosed(browser);
}

void NavigationBrowserWindowDelegate::OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t) {
  CEF_REQUIRE_UI_THREAD();
  EmitLogged("OnRenderProcessTerminated", renderProcessTerminated_);
}

void NavigationBrowserWindowDelegate::OnRenderViewReady(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (IsOwnBrowser(browser)) EmitLogged("OnRenderViewReady", renderViewReady_);
}

void NavigationBrowserWindowDelegate::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                int statusCode) {
  CEF_REQUIRE_UI_THREAD();
  // Subframes report their own load ends, so without the IsMain test a page with two iframes could
  // signal several times. Ownership is tested first, so other browsers' frames aren't queried.
  if (IsOwnBrowser(browser) && frame->IsMain()) EmitLogged("OnLoadEnd", loadEnd_, statusCode);
}

void NavigationBrowserWindowDelegate::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                  cef_errorcode_t errorCode, const CefString& errorText,
                                                  const CefString&) {
  CEF_REQUIRE_UI_THREAD();
  if (!IsOwnBrowser(browser) || !frame->IsMain()) return;
  // Packs the failure as an exception without throwing it here; a slot can rethrow the pointer to
  // read it. An aborted load, ERR_ABORTED, arrives with code value -3 and the engine's text in the
  // message.
  const auto error = std::make_exception_ptr(boost::system::system_error(
      boost::system::error_code(errorCode, cefclient::CefErrorCategory::Instance()), errorText.ToString()));
  EmitLogged("OnLoadEnd", loadError_, error);
}

}  // namespace cefsetup::browserwindow
