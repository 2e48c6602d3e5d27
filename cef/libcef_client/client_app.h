#pragma once
// The engine's application object for each kind of process, built over the delegates plugged in
// before start. Delegate sets are copied at construction and never change, so no locking.

#include <functional>
#include <memory>
#include <set>

#include "cef/engine/cef_helpers.h"
#include "cef/libcef_client/app_delegates.h"

namespace cefclient {

using BrowserDelegates = std::set<std::shared_ptr<browser::CBrowserProcessAppDelegate>>;
using RenderDelegates = std::set<std::shared_ptr<renderer::CRenderProcessAppDelegate>>;

class CClientApp : public CefApp {
 public:
  void OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) override;
  void OnRegisterCustomSchemes(CefSchemeRegistrar*) override {}
  CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() override { return nullptr; }

 protected:
  virtual void ForEachDelegate(const std::function<void(CAppDelegateBase&)>& fn) = 0;
};

class CClientAppOther final : public CClientApp {
 protected:
  void ForEachDelegate(const std::function<void(CAppDelegateBase&)>&) override {}

 private:
  IMPLEMENT_REFCOUNTING(CClientAppOther);
};

namespace browser {

// Browser-process handler callbacks arrive on TID_UI; all do nothing here.
class CClientAppBrowserBase : public virtual CClientApp, public CefBrowserProcessHandler {
 public:
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnContextInitialized() override { CEF_REQUIRE_UI_THREAD(); }
  void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine>) override {}
  void OnScheduleMessagePumpWork(std::int64_t) override {}
  CefRefPtr<CefClient> GetDefaultClient() override { return nullptr; }
};

class CClientAppBrowser final : public CClientAppBrowserBase {
 public:
  // Throws std::invalid_argument for a null delegate.
  explicit CClientAppBrowser(BrowserDelegates delegates);

 protected:
  void ForEachDelegate(const std::function<void(CAppDelegateBase&)>& fn) override;

 private:
  const BrowserDelegates delegates_;
  IMPLEMENT_REFCOUNTING(CClientAppBrowser);
};

}  // namespace browser

namespace renderer {

// Render-process handler callbacks arrive on the renderer's main thread.
class CClientAppRendererBase : public virtual CClientApp, public CefRenderProcessHandler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  // The three notifications never let a delegate's exception reach the engine.
  void OnWebKitInitialized() override;
  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) override;
  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) override;
  // The first delegate that takes the message ends the search; exceptions are not caught here.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                CefRefPtr<CefProcessMessage>) override;
  void OnBrowserCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefDictionaryValue>) override {}
  void OnBrowserDestroyed(CefRefPtr<CefBrowser>) override {}
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return nullptr; }
  void OnUncaughtException(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>,
                           CefRefPtr<CefV8Exception>, CefRefPtr<CefV8StackTrace>) override {}
  void OnFocusedNodeChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefDOMNode>) override {}

 protected:
  // True as soon as fn answers true for a delegate, in set order.
  virtual bool AnyDelegate(const std::function<bool(CRenderProcessAppDelegate&)>& fn) = 0;

 private:
  void NotifyAll(const char* hook, const std::function<void(CRenderProcessAppDelegate&)>& fn);
};

class CClientAppRenderer final : public CClientAppRendererBase {
 public:
  // Throws std::invalid_argument for a null delegate.
  explicit CClientAppRenderer(RenderDelegates delegates);

 protected:
  void ForEachDelegate(const std::function<void(CAppDelegateBase&)>& fn) override;
  bool AnyDelegate(const std::function<bool(CRenderProcessAppDelegate&)>& fn) override;

 private:
  const RenderDelegates delegates_;
  IMPLEMENT_REFCOUNTING(CClientAppRenderer);
};

}  // namespace renderer

namespace single_process {

// The renderer runs inside the browser process: both delegate sets take part.
class CClientAppSingleProcess final : public browser::CClientAppBrowserBase, public renderer::CClientAppRendererBase {
 public:
  CClientAppSingleProcess(BrowserDelegates browserDelegates, RenderDelegates renderDelegates);

 protected:
  void ForEachDelegate(const std::function<void(CAppDelegateBase&)>& fn) override;
  bool AnyDelegate(const std::function<bool(renderer::CRenderProcessAppDelegate&)>& fn) override;

 private:
  const BrowserDelegates browserDelegates_;
  const RenderDelegates renderDelegates_;
  IMPLEMENT_REFCOUNTING(CClientAppSingleProcess);
};

}  // namespace single_process
}  // namespace cefclient
