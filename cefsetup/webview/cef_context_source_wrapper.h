#pragma once
// Makes web views over an engine context source: the engine starts inside the first creation task,
// the page shell comes from the factory, and the view is handed out once its browser exists and
// the options are applied.
//
// Threads: CreateWebView, the creation task and the hand-out run on the main thread (the
// dispatcher's); the view and its browser window are made on the engine's UI thread, where the
// shell also reports the browser. A request stays pending when the shell never reports its browser.

#include <functional>
#include <memory>

#include "cefsetup/bootstrap/cef_context_source.h"
#include "cefsetup/shell/web_view_shell.h"
#include "libwebview/api/context/web_view_context.h"
#include "platform/thread_checker.h"

namespace cefsetup::webview {

class CefContextSourceWrapper : public libwebview::api::context::IWebViewContext,
                                public std::enable_shared_from_this<CefContextSourceWrapper> {
 public:
  using ShellFactory = std::function<std::shared_ptr<shell::IWebViewShell>(const libwebview::api::view::WebViewOptions&)>;

  // `contextSource` must outlive this object.
  CefContextSourceWrapper(std::shared_ptr<brimlowutils::concurrency::IDispatcher> dispatcher, ShellFactory shellFactory,
                          bootstrap::ICefContextSource* contextSource);

  // Rejected with std::bad_weak_ptr when this context is gone before the creation task runs, with
  // the engine's start error, std::invalid_argument when `parent` names no window (none is made),
  // std::bad_function_call without a shell factory, and
  // std::runtime_error "Failed to create browser window" when the UI thread takes no task.
  brimlowutils::promise::Promise<std::shared_ptr<libwebview::api::view::IWebView>> CreateWebView(
      std::weak_ptr<brimlowutils::concurrency::IDispatcher> dispatcher, HWND parent,
      const libwebview::api::view::WebViewOptions& options, libwebview::api::context::LaunchMode mode) override;

 private:
  struct CreationRecord;
  using RecordPromise = brimlowutils::promise::PromiseObject<std::shared_ptr<CreationRecord>>;

  static void Create(const std::shared_ptr<CreationRecord>& record, const std::shared_ptr<RecordPromise>& promise);

  const std::shared_ptr<brimlowutils::concurrency::IDispatcher> dispatcher_;
  const ShellFactory shellFactory_;
  bootstrap::ICefContextSource* const contextSource_;
  platform::ThreadChecker mainThread_;
};

}  // namespace cefsetup::webview
