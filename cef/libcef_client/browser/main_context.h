#pragma once
// The engine's lifetime in the browser process and the factory of browser windows. A main context
// starts and stops the engine on the program's main thread; it makes browser windows on any thread
// (the web views make theirs on TID_UI), as the engine takes browser requests from any thread.

#include <memory>

#include "cef/libcef_client/browser/browser_window.h"
#include "platform/thread_checker.h"

namespace cefclient::browser {

class IMainContext {
 public:
  virtual ~IMainContext() = default;
  // Both create the window and ask the engine for its browser, which arrives later on TID_UI.
  virtual std::unique_ptr<IBrowserWindow> CreateBrowserWindow(IBrowserWindowDelegate* delegate, CefWindowHandle parent,
                                                              const CefRect& bounds, const CefBrowserSettings& settings,
                                                              const CefString& url,
                                                              CefRefPtr<CefRequestContext> requestContext) = 0;
  virtual std::unique_ptr<IBrowserWindow> CreateOsrBrowserWindow(IBrowserWindowDelegate* delegate, CefWindowHandle parent,
                                                                 const CefBrowserSettings& settings, const CefString& url,
                                                                 CefRefPtr<CefRequestContext> requestContext) = 0;
};

class CMainContext final : public IMainContext {
 public:
  CMainContext() = default;
  CMainContext(const CMainContext&) = delete;
  CMainContext& operator=(const CMainContext&) = delete;
  // Shuts the engine down if this context started it.
  ~CMainContext() override;

  // Throws std::runtime_error "Failed to initialize CEF" when the engine does not start.
  void Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                  void* sandboxInfo);

  std::unique_ptr<IBrowserWindow> CreateBrowserWindow(IBrowserWindowDelegate* delegate, CefWindowHandle parent,
                                                      const CefRect& bounds, const CefBrowserSettings& settings,
                                                      const CefString& url,
                                                      CefRefPtr<CefRequestContext> requestContext) override;
  std::unique_ptr<IBrowserWindow> CreateOsrBrowserWindow(IBrowserWindowDelegate* delegate, CefWindowHandle parent,
                                                         const CefBrowserSettings& settings, const CefString& url,
                                                         CefRefPtr<CefRequestContext> requestContext) override;

 private:
  platform::ThreadChecker threadChecker_;
  bool initialized_ = false;
};

}  // namespace cefclient::browser
