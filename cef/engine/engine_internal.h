#pragma once
// Shared between the engine's start-up code and its browsers (UI thread unless noted).

#include <chrono>
#include <functional>
#include <thread>

#include "cef/engine/cef_browser.h"

class QString;
class QWebEngineProfile;

namespace cefengine {

// Runs fn on the UI thread now if already there, else queued; false when the engine is not running.
// Any thread.
bool RunOnUi(std::function<void()> fn);
bool PostToUi(std::function<void()> fn, std::int64_t delayMs = 0);

QWebEngineProfile* Profile();
// The code of the registered extensions, each as a block of its own, in registration order.
// Any thread.
QString ExtensionsSource();
CefRefPtr<CefApp> Application();
// The "host:port" of a fixed proxy given through the switches; empty otherwise.
CefString ProxyServer();

// Browsers register themselves so that CefShutdown can destroy what is left. TID_UI only.
void CreateBrowserOnUi(const CefWindowInfo& info, CefRefPtr<CefClient> client, const CefString& url,
                       const CefBrowserSettings& settings);
void DestroyAllBrowsers();
// Keeps X11 input for the engine's windows flowing from the first window on.
void WakeForWindowInput();

// While the engine does not run, the given thread counts as TID_UI (CefCurrentlyOn is true there),
// so that unit tests call UI-thread code directly; a default id ends that. Tests only: use
// cefengine::testing::ScopedUiThread.
void SetUiThreadForTesting(std::thread::id thread);
// How long CefInitialize waits for the engine's thread to start (30 s unless set). Tests only.
void SetStartTimeoutForTesting(std::chrono::milliseconds timeout);

}  // namespace cefengine
