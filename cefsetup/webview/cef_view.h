#pragma once
// A web view over one page shell and, when enabled, a Javascript binder.
//
// Threads:
// - Made on the engine's UI thread, where its option operations (DisableContextMenu,
//   EnableNavigationStartingHandlers, EnableJsBinder, EnableDevToolsHotKeys) run before it is
//   handed out; from then on its fields are only read.
// - The interface operations run on the caller's thread (the main thread); ResizeToFitParent and
//   Navigate move their work to the UI thread, the binder moves script calls itself.
// - The shell's events (load end, load error, browser destroyed) and so the navigation signals
//   arrive on the UI thread; a handler the view leaves with the shell or the engine holds the view
//   or the shell weakly.
//
// Releasing the view while its browser is still open closes that browser: the shell and the
// browser-destroyed state stay alive until the browser reported its end, so OnBrowserDestroyed
// promises still resolve.
//
// A Navigate promise settles exactly once: by its load's end or error, or it fails with ERR_ABORTED
// when a newer navigation of the view replaces it or the view or its browser goes, with
// ERR_TIMED_OUT when its load takes longer than the navigation time limit, and with
// std::invalid_argument for a URL the engine would not load (empty, too long, a script URL).

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cefsetup/rpc/javascript_binder.h"
#include "cefsetup/shell/web_view_shell.h"
#include "libwebview/api/controller/js_app_controller.h"
#include "libwebview/api/view/context_menu_mode.h"
#include "libwebview/api/view/web_view.h"
#include "signals/connection.h"
#include "signals/signal.h"

namespace cefsetup::webview {

class CefView final : public std::enable_shared_from_this<CefView>,
                      public libwebview::api::view::IWebView,
                      public libwebview::api::controller::IJsAppController {
 public:
  using ControlFlow = libwebview::api::controller::ControlFlow;
  using Dispatcher = brimlowutils::concurrency::IDispatcher;
  template <class T>
  using Promise = brimlowutils::promise::Promise<T>;

  // Whether the shell's browser is gone; shared with the tasks the view posts.
  struct ShellState {
    std::mutex lock;
    bool browserDestroyed = false;
    // Emitted once, under `lock`, when browserDestroyed becomes true.
    signals::signal<void()> destroyed;
  };

  // How long a Navigate waits for its load to end before it fails and the load is stopped.
  static constexpr std::chrono::seconds kNavigationTimeLimit{60};
  // The longest URL the engine loads, in UTF-16 code units.
  static constexpr std::size_t kMaxUrlLength = 2 * 1024 * 1024;

  // Only through std::make_shared. On the UI thread.
  CefView(std::shared_ptr<shell::IWebViewShell> shell, HWND parent);
  ~CefView() override;
  CefView(const CefView&) = delete;
  CefView& operator=(const CefView&) = delete;

  // Option operations, on the UI thread before the view is handed out.
  void DisableContextMenu(libwebview::api::view::ContextMenuMode mode);
  void EnableNavigationStartingHandlers();
  // Replaces an earlier binder.
  void EnableJsBinder(std::shared_ptr<Dispatcher> dispatcher);
  // F11 and F12 open the developer tools.
  void EnableDevToolsHotKeys();
  // For the navigations started after it, on the thread that calls Navigate.
  void SetNavigationTimeLimit(std::chrono::milliseconds limit);

  // IWebView
  void SetVisible(bool visible) override;
  void SetBounds(const RECT& bounds) override;
  void ResizeToFitParent() override;
  void UpdateDpi() override;
  Promise<void> OnBrowserDestroyed(std::weak_ptr<Dispatcher> dispatcher) const override;
  libwebview::api::controller::IWebViewController& GetWebViewController() override;
  libwebview::api::controller::IJsAppController& GetJsAppController() override;

  // IWebViewController
  void LoadURL(std::u16string_view url) override;
  Promise<void> Navigate(std::weak_ptr<Dispatcher> dispatcher, std::u16string_view url) override;
  void LoadHtml(std::span<const unsigned char> html) override;
  signals::connection AddNavigationStartingHandler(NavigationStartingHandler handler) override;
  signals::connection AddNavigationCompletedHandler(NavigationCompletedHandler handler) override;

  // IJsAppController
  Promise<std::u16string> CallJavascript(std::weak_ptr<Dispatcher> dispatcher, std::u16string_view functionName,
                                         std::u16string_view argumentsJson) override;
  Promise<nlohmann::json> CallJavascript(std::weak_ptr<Dispatcher> dispatcher, std::u16string_view functionName,
                                         std::vector<nlohmann::ordered_json> arguments) override;
  Promise<void> BindNativeOperation(std::weak_ptr<Dispatcher> dispatcher, std::u16string_view name,
                                    TextOperation operation) override;
  Promise<void> BindNativeOperation(std::weak_ptr<Dispatcher> dispatcher, std::u16string_view name,
                                    ValueOperation operation) override;
  Promise<void> BindNativeOperation(std::weak_ptr<Dispatcher> dispatcher, std::u16string_view name,
                                    TextOperationFromFrame operation) override;

 private:
  // The binder, or std::logic_error when the view has none.
  rpc::IJavascriptBinder& Binder() const;
  using ScriptCaller = libwebview::api::controller::ScriptCaller;
  // A host operation with its conversions: script arguments and their caller in, a promise of the
  // result that completes on `completeOn` (the binder's dispatcher) out.
  using NativeCall = std::function<rpc::CefValuePromise(CefRefPtr<CefListValue> arguments, const ScriptCaller& caller,
                                                        const std::weak_ptr<Dispatcher>& completeOn)>;
  // Binds `call` to run on `dispatcher` once per script call. `empty` (the host gave no operation)
  // binds nothing, which the binder refuses by throwing.
  Promise<void> BindOperation(std::weak_ptr<Dispatcher> dispatcher, std::u16string_view name, bool empty,
                              NativeCall call);

  const std::shared_ptr<shell::IWebViewShell> shell_;
  std::shared_ptr<rpc::IJavascriptBinder> binder_;
  const std::shared_ptr<ShellState> shellState_;
  const HWND parent_;
  // The signals library keeps only the last slot's result, so each handler adds its answer to the
  // emission's second argument instead.
  signals::signal<void(const std::u16string_view&, ControlFlow&)> navigationStarting_;
  // Shared with the shell's load slots, which may still be running on the UI thread while the view
  // is released on another.
  struct NavigationRecord;
  struct Completion {
    signals::signal<void(const bool&)> navigationCompleted;
    bool suppressNextCompleted = false;  // UI thread; set by a load error, cleared by the next load end
    std::shared_ptr<NavigationRecord> navigation;  // UI thread; the Navigate under way
  };
  // UI thread: fails the Navigate under way with ERR_ABORTED.
  static void AbortNavigation(Completion& completion, const char* why);
  // A load the view starts, a Navigate's or not: it replaces the Navigate under way.
  void StartLoad(std::u16string url, std::shared_ptr<NavigationRecord> record);
  const std::shared_ptr<Completion> completion_;
  std::chrono::milliseconds navigationTimeLimit_ = kNavigationTimeLimit;  // the Navigate caller's thread
  signals::scoped_connection loadEndConnection_;
  signals::scoped_connection loadErrorConnection_;
};

}  // namespace cefsetup::webview
