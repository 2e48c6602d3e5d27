/*
 * Starts and stops the engine and builds two kinds of browser window. Initialize records a
 * successful start in a flag, and the destructor reads it to decide about the shutdown; both check
 * their thread. The two factory methods touch neither the flag nor the checker.
 */
#include "cef/libcef_client/browser/main_context.h"

#include <stdexcept>

namespace cefclient::browser {

CMainContext::~CMainContext() {
  // The engine must be shut down on the thread that initialized it.
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  // A context whose start failed must not stop an engine that another context runs.
  if (initialized_) CefShutdown();
}

void CMainContext::Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                              void* sandboxInfo) {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  if (!CefInitialize(args, settings, application, sandboxInfo)) throw std::runtime_error("Failed to initialize CEF");
  // Set after the test, so a throw leaves it false.
  initialized_ = true;
}

std::unique_ptr<IBrowserWindow> CMainContext::CreateBrowserWindow(IBrowserWindowDelegate* delegate, CefWindowHandle parent,
                                                                  const CefRect& bounds, const CefBrowserSettings& settings,
                                                                  const CefString& url,
                                                                  CefRefPtr<CefRequestContext> requestContext) {
  auto window = std::make_unique<CBrowserWindowStd>(delegate, url.ToString());
  // The address already went to the constructor; the OSR window below takes it in CreateBrowser
  // instead.
  window->CreateBrowser(parent, bounds, settings, nullptr, requestContext);
  return window;
}

std::unique_ptr<IBrowserWindow> CMainContext::CreateOsrBrowserWindow(IBrowserWindowDelegate* delegate, CefWindowHandle parent,
                                                                     const CefBrowserSettings& settings, const CefString& url,
                                                                     CefRefPtr<CefRequestContext> requestContext) {
  auto window = std::make_unique<CBrowserWindowOsrStd>(delegate);
  window->CreateBrowser(parent, settings, nullptr, requestContext, url);
  return window;
}

}  // namespace cefclient::browser
