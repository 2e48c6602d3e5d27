#pragma once
// Per-process hooks that other layers plug into the client applications.

#include "cef/engine/cef_browser.h"

namespace cefclient {

class CAppDelegateBase {
 public:
  virtual void OnBeforeCommandLineProcessing(const CefString& /*processType*/, CefRefPtr<CefCommandLine>) {}
  virtual ~CAppDelegateBase() = default;
};

namespace browser {

// Acts only through the command-line hook.
class CBrowserProcessAppDelegate : public virtual CAppDelegateBase {};

}  // namespace browser

namespace renderer {

// Mirrors the render-process handler; every default does nothing.
class CRenderProcessAppDelegate : public virtual CAppDelegateBase {
 public:
  virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> /*extraInfo*/) {}
  virtual void OnWebKitInitialized() {}
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser>) {}
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser>) {}
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
  virtual void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
  virtual void OnUncaughtException(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>,
                                   CefRefPtr<CefV8Exception>, CefRefPtr<CefV8StackTrace>) {}
  virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefDOMNode>) {}
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                        CefRefPtr<CefProcessMessage>) {
    return false;
  }
};

}  // namespace renderer
}  // namespace cefclient
