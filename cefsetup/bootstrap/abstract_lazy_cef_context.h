#pragma once
// Starts the engine the first time its main context is asked for, and stops it when destroyed.
// A start that fails leaves the context as it was, so the next call tries again; the engine
// itself starts once per process, so after a context stopped it, a new start fails with
// "Failed to initialize CEF".
//
// Thread: the main thread, where the engine starts and stops (checked in debug builds).

#include <memory>
#include <string>

#include "cef/libcef_client/application_bootstrapper.h"
#include "cefsetup/bootstrap/browser_process_options.h"
#include "cefsetup/bootstrap/cef_context_source.h"
#include "cefsetup/bootstrap/cef_init_options.h"
#include "platform/thread_checker.h"

namespace cefsetup::bootstrap {

class AbstractLazyCefContext : public ICefContextSource {
 public:
  AbstractLazyCefContext() = default;
  AbstractLazyCefContext(const AbstractLazyCefContext&) = delete;
  AbstractLazyCefContext& operator=(const AbstractLazyCefContext&) = delete;
  // Shuts the engine down if this context started it.
  ~AbstractLazyCefContext() override;

  // Throws std::runtime_error with the missing path's text, "Failed to initialize CEF", or what
  // the options threw.
  cefclient::browser::IMainContext* GetMainContext() override;
  virtual CefInitOptions GetCefInitOptions() = 0;
  virtual BrowserProcessOptions GetBrowserProcessOptions() = 0;

 protected:
  const std::u16string& cefLogFile() const { return cefLogFile_; }
  LogSeverity cefLogSeverity() const { return cefLogSeverity_; }

  platform::ThreadChecker threadChecker_;

 private:
  cefclient::browser::CMainContext* mainContext_ = nullptr;  // owned by bootstrapper_
  std::unique_ptr<cefclient::ApplicationBootstrapper> bootstrapper_;
  std::u16string cefLogFile_;
  LogSeverity cefLogSeverity_ = LogSeverity::disabled;
};

}  // namespace cefsetup::bootstrap
