/*
 * Passes the engine's application callbacks on to the plugged-in delegates. The concrete
 * applications supply the loops over their own sets, and the shared bases decide which hook is
 * called and what its result means. Command-line hooks go through ForEachDelegate. Render-process
 * hooks go through AnyDelegate, whose early stop serves messages and is kept from triggering for
 * notifications.
 */
#include "cef/libcef_client/client_app.h"

#include <stdexcept>
#include <string>

#include "brimlowutils/error/exception_description.h"

namespace cefclient {
namespace {

// Hands its argument back so that the check fits in a member initializer: a null entry throws
// before the set is copied and before the application exists. An empty set passes.
template <class Set>
const Set& CheckedDelegates(const Set& delegates) {
  for (const auto& d : delegates) {
    if (!d) throw std::invalid_argument("Null pointer delegates are not accepted");
  }
  return delegates;
}

}  // namespace

void CClientApp::OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) {
  // The delegates work on one shared command line, so a switch appended by one is seen by those
  // visited after it.
  ForEachDelegate([&](CAppDelegateBase& d) { d.OnBeforeCommandLineProcessing(processType, commandLine); });
}

namespace browser {

CClientAppBrowser::CClientAppBrowser(BrowserDelegates delegates) : delegates_(CheckedDelegates(delegates)) {}

void CClientAppBrowser::ForEachDelegate(const std::function<void(CAppDelegateBase&)>& fn) {
  for (const auto& d : delegates_) fn(*d);
}

}  // namespace browser

namespace renderer {

void CClientAppRendererBase::NotifyAll(const char* hook, const std::function<void(CRenderProcessAppDelegate&)>& fn) {
  try {
    AnyDelegate([&](CRenderProcessAppDelegate& d) {
      fn(d);
      // False keeps AnyDelegate going to the end of the set. An exception from fn leaves that
      // loop, so the delegates after the failing one miss this notification.
      return false;
    });
  } catch (...) {
    brimlowutils::LogException((std::string("CClientAppRenderer::") + hook + ": a delegate failed").c_str(),
                               std::current_exception());
  }
}

void CClientAppRendererBase::OnWebKitInitialized() {
  NotifyAll("OnWebKitInitialized", [](CRenderProcessAppDelegate& d) { d.OnWebKitInitialized(); });
}

void CClientAppRendererBase::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                              CefRefPtr<CefV8Context> context) {
  NotifyAll("OnContextCreated", [&](CRenderProcessAppDelegate& d) { d.OnContextCreated(browser, frame, context); });
}

void CClientAppRendererBase::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                               CefRefPtr<CefV8Context> context) {
  NotifyAll("OnContextReleased", [&](CRenderProcessAppDelegate& d) { d.OnContextReleased(browser, frame, context); });
}

bool CClientAppRendererBase::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                      CefProcessId source, CefRefPtr<CefProcessMessage> message) {
  return AnyDelegate([&](CRenderProcessAppDelegate& d) { return d.OnProcessMessageReceived(browser, frame, source, message); });
}

CClientAppRenderer::CClientAppRenderer(RenderDelegates delegates) : delegates_(CheckedDelegates(delegates)) {}

void CClientAppRenderer::ForEachDelegate(const std::function<void(CAppDelegateBase&)>& fn) {
  for (const auto& d : delegates_) fn(*d);
}

bool CClientAppRenderer::AnyDelegate(const std::function<bool(CRenderProcessAppDelegate&)>& fn) {
  // The set orders its pointers by address, not by the order of adding, so a delegate cannot count
  // on being asked before another.
  for (const auto& d : delegates_) {
    if (fn(*d)) return true;
  }
  return false;
}

}  // namespace renderer

namespace single_process {

CClientAppSingleProcess::CClientAppSingleProcess(BrowserDelegates browserDelegates, RenderDelegates renderDelegates)
    : browserDelegates_(CheckedDelegates(browserDelegates)), renderDelegates_(CheckedDelegates(renderDelegates)) {}

void CClientAppSingleProcess::ForEachDelegate(const std::function<void(CAppDelegateBase&)>& fn) {
  // Browser delegates come first, so renderer delegates see the switches they have added.
  for (const auto& d : browserDelegates_) fn(*d);
  for (const auto& d : renderDelegates_) fn(*d);
}

bool CClientAppSingleProcess::AnyDelegate(const std::function<bool(renderer::CRenderProcessAppDelegate&)>& fn) {
  // Only the renderer set has these hooks.
  for (const auto& d : renderDelegates_) {
    if (fn(*d)) return true;
  }
  return false;
}

}  // namespace single_process
}  // namespace cefclient
