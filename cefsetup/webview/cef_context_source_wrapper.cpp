/*
 * Makes a view in hops between two threads. CreateWebView queues Create on the main thread, Create
 * obtains the engine context and a shell and sends the making of view and window to the UI thread,
 * and the shell's browser report there applies the options and resolves the promise. One
 * CreationRecord travels along and gives up its view in the last step, on the caller's dispatcher.
 */
#include "cefsetup/webview/cef_context_source_wrapper.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "cef/engine/cef_helpers.h"
#include "cefsetup/utils/cef_tasks.h"
#include "cefsetup/webview/cef_view.h"
#include "platform/gui/window_geometry.h"
#include "productconfig/user_tweaks.h"

namespace cefsetup::webview {

using brimlowutils::concurrency::IDispatcher;
using libwebview::api::view::ContextMenuMode;
using libwebview::api::view::IWebView;
using libwebview::api::view::WebViewOptions;

// Travels from the creation task (main thread) to the view's making and the browser's report (UI
// thread) and back to the hand-out; never used by two threads at once.
struct CefContextSourceWrapper::CreationRecord {
  // Weak, so a waiting request does not keep the context alive.
  std::weak_ptr<CefContextSourceWrapper> context;
  HWND parent;
  WebViewOptions options;
  signals::scoped_connection browserCreated;
  std::shared_ptr<CefView> view;
};

CefContextSourceWrapper::CefContextSourceWrapper(std::shared_ptr<IDispatcher> dispatcher, ShellFactory shellFactory,
                                                 bootstrap::ICefContextSource* contextSource)
    : dispatcher_(std::move(dispatcher)), shellFactory_(std::move(shellFactory)), contextSource_(contextSource) {}

brimlowutils::promise::Promise<std::shared_ptr<IWebView>> CefContextSourceWrapper::CreateWebView(
    std::weak_ptr<IDispatcher> dispatcher, HWND parent, const WebViewOptions& options,
    libwebview::api::context::LaunchMode /*mode*/) {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  auto record = std::make_shared<CreationRecord>(CreationRecord{weak_from_this(), parent, options, {}, nullptr});
  const auto intermediate = brimlowutils::promise::CallFunctionAsync<std::shared_ptr<CreationRecord>>(
      *dispatcher_, dispatcher_,
      [record](const std::shared_ptr<RecordPromise>& promise) { Create(record, promise); });
  return intermediate.ThenDo(std::move(dispatcher), [](std::shared_ptr<CreationRecord> done) {
    // The shell's slot holds the record, the record holds the view and the view holds the shell.
    // Disconnecting breaks that ring before the view is handed out.
    done->browserCreated.Disconnect();
    return std::shared_ptr<IWebView>(std::move(done->view));
  });
}

void CefContextSourceWrapper::Create(const std::shared_ptr<CreationRecord>& record,
                                     const std::shared_ptr<RecordPromise>& promise) {
  // Throws std::bad_weak_ptr when the context has gone since the request was queued.
  const std::shared_ptr<CefContextSourceWrapper> self(record->context);
  DCHECK_CALLED_ON_VALID_THREAD(self->mainThread_);
  // Comes before the check of the parent, so a failed engine start is reported ahead of a missing
  // window.
  cefclient::browser::IMainContext* mainContext = self->contextSource_->GetMainContext();
  // A browser given a parent that does not exist would be a stray top-level window of its own.
  RECT parentArea{};
  if (!GetClientRect(record->parent, &parentArea)) throw std::invalid_argument("The parent window does not exist");
  std::shared_ptr<shell::IWebViewShell> shell = self->shellFactory_(record->options);

  // Connected before the UI task is sent, so the browser's report cannot come before there is a
  // slot for it.
  record->browserCreated = shell->ConnectBrowserCreated(
      [record, weakDispatcher = std::weak_ptr<IDispatcher>(self->dispatcher_), promise] {
        CEF_REQUIRE_UI_THREAD();
        const std::shared_ptr<IDispatcher> dispatcher = weakDispatcher.lock();
        if (!dispatcher) {  // the context went while its browser was being made; the view closes it
          promise->Reject(std::make_exception_ptr(std::bad_weak_ptr()));
          return;
        }
        CefView& view = *record->view;
        if (record->options.contextMenuMode != ContextMenuMode::AllMenus) {
          view.DisableContextMenu(record->options.contextMenuMode);
        }
        if (record->options.plainNavigation) view.EnableNavigationStartingHandlers();
        if (record->options.enableJsBinder) view.EnableJsBinder(dispatcher);
        promise->Resolve(record);
      });

  const bool posted = utils::RunOnCefThread(TID_UI, [record, shell, mainContext] {
    CEF_REQUIRE_UI_THREAD();
    // Stored in the record before the window is asked for, because the report slot dereferences
    // record->view.
    record->view = std::make_shared<CefView>(shell, record->parent);
    if (productconfig::GetUserTweaks().AllowDevTools()) record->view->EnableDevToolsHotKeys();
    shell->CreateBrowserWindowImpl(*mainContext, CefRect{0, 0, 0, 0}, record->parent, std::nullopt, CefString());
  });
  if (!posted) throw std::runtime_error("Failed to create browser window");
}

}  // namespace cefsetup::webview
