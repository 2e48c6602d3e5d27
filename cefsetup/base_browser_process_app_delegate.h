#pragma once
// The browser process's command-line hook: turns the options into Chromium switches. Called by the
// engine from CefInitialize, on the thread that starts the engine (the main thread).

#include "cef/libcef_client/app_delegates.h"
#include "cefsetup/bootstrap/browser_process_options.h"

namespace cefsetup {

class BaseBrowserProcessAppDelegate : public cefclient::browser::CBrowserProcessAppDelegate {
 public:
  explicit BaseBrowserProcessAppDelegate(bootstrap::BrowserProcessOptions options) : options_(std::move(options)) {}

  // Appends, in this order: the proxy switch, file access, GPU, shader disk cache, extensions,
  // accessibility, autoplay, certificate errors, user-agent client hints.
  void OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) override;

 private:
  const bootstrap::BrowserProcessOptions options_;
};

}  // namespace cefsetup
