/*
 * Puts a host's web view over a page shell: host calls are passed to the shell, and what happens
 * in the browser comes back from the UI thread as signals and promises. An awaited navigation is a
 * NavigationRecord held by the shared Completion; the first of load end, load error, time limit,
 * newer load, loss of the browser or release of the view settles it. ShellState tells, under its
 * lock, whether the browser is gone, and keeps that answer valid past the view's own life. Script
 * calls and native operations go through the binder, which exists only after EnableJsBinder.
 */
#include "cefsetup/webview/cef_view.h"

#include <QByteArray>

#include <boost/system/system_error.hpp>

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "brimlowutils/error/exception_description.h"
#include "brimlowutils/promise/once_function.h"
#include "cef/engine/cef_closure_task.h"
#include "cef/engine/cef_helpers.h"
#include "cef/libcef_client/cef_error_category.h"
#include "cefsetup/rpc/json_document_value.h"
#include "cefsetup/rpc/json_text_value.h"
#include "cefsetup/utils/cef_hacks.h"
#include "cefsetup/utils/cef_tasks.h"
#include "platform/gui/window_geometry.h"
#include "platform/text_conversion.h"

namespace cefsetup::webview {
namespace {

// Text between host and page is held to the engine's message limit both ways: std::invalid_argument
// naming the limit for a longer one.
void CheckMessageLength(std::u16string_view text, const char* what) {
  // Sizes are in UTF-16 units, so a character outside the basic plane counts as two. A text of
  // exactly the limit passes.
  if (text.size() <= kCefMaxMessageChars) return;
  throw std::invalid_argument(std::string(what) + " is " + std::to_string(text.size()) +
                              " characters long, above the limit of " + std::to_string(kCefMaxMessageChars) +
                              " characters (" + std::to_string(kCefMaxMessageChars >> 20) + " MiB)");
}

// A native operation's result text as the value the page gets.
CefRefPtr<CefValue> ResultTextToValue(std::u16string json) {
  // Checked before parsing, so no value is built from an over-long text. The exception is caught
  // in Convert and becomes the rejection of the page's call.
  CheckMessageLength(json, "The native operation's result");
  return rpc::JsonTextToCefValue(json);
}

using brimlowutils::concurrency::IDispatcher;
using brimlowutils::promise::Promise;
using brimlowutils::promise::PromiseObject;
using libwebview::api::controller::ControlFlow;
using libwebview::api::view::ContextMenuMode;

constexpr UINT kKeyDown = 0x0100;
constexpr WPARAM kVkF11 = 0x7A;
constexpr WPARAM kVkF12 = 0x7B;
constexpr LPARAM kPreviousKeyStateBit = LPARAM{1} << 30;

// A promise bound to `dispatcher` that receives convert(value) or the source's error. Then and
// Catch rather than ThenDo: the binder's promises carry a cancel continuation of their own.
template <class R, class T, class F>
Promise<R> Convert(const Promise<T>& source, std::weak_ptr<IDispatcher> dispatcher, F convert) {
  auto object = std::make_shared<PromiseObject<R>>(std::move(dispatcher));
  source.Then([object, convert = std::move(convert)](T value) mutable {
    try {
      // The conversion runs in the source's continuation, and only its outcome goes through the
      // new promise's dispatcher. A converter that throws rejects the new promise, so the
      // exception does not escape into the source.
      object->Resolve(convert(std::move(value)));
    } catch (...) {
      object->Reject(std::current_exception());
    }
  });
  source.Catch([object](const std::exception_ptr& error) { object->Reject(error); });
  return Promise<R>(std::move(object));
}

Promise<void> Resolved(std::weak_ptr<IDispatcher> dispatcher) {
  return Promise<void>::New(std::move(dispatcher),
                            [](const std::shared_ptr<PromiseObject<void>>& object) { object->Resolve(); });
}

std::logic_error NoBinder() {
  return std::logic_error("The web view has no Javascript binder: it was created without enableJsBinder");
}

template <class R>
Promise<R> Rejected(std::weak_ptr<IDispatcher> dispatcher, std::exception_ptr error) {
  // The capture by reference relies on New calling the function before it returns.
  return Promise<R>::New(std::move(dispatcher),
                         [&](const std::shared_ptr<PromiseObject<R>>& object) { object->Reject(error); });
}

// Opens the developer tools on the first key-down of F11 or F12; repeats of a held key are not
// first key-downs (bit 30 of lParam). Called on the UI thread.
class AutoShowDevTools final : public shell::IKeyboardEventsHandler {
 public:
  // Held weakly because the shell is given ownership of this handler; a strong pointer back would
  // keep both alive for good.
  explicit AutoShowDevTools(std::weak_ptr<shell::IWebViewShell> shell) : shell_(std::move(shell)) {}

  bool OnPreKeyEvent(const MSG* osEvent) override {
    CEF_REQUIRE_UI_THREAD();
    // With F12 held down, the first message has bit 30 clear, as in lParam 0x00000001, and goes on
    // to open the tools. The following ones have it set, as in 0x40000001, and return false.
    if (!osEvent || osEvent->message != kKeyDown || (osEvent->wParam != kVkF11 && osEvent->wParam != kVkF12) ||
        (osEvent->lParam & kPreviousKeyStateBit) != 0) {
      return false;
    }
    const std::shared_ptr<shell::IWebViewShell> shell = shell_.lock();
    if (!shell) return false;  // the view is going: the key is the page's
    shell->ShowDevTools();
    return true;
  }
  bool OnKeyEvent(const MSG* /*osEvent*/) override { return false; }

 private:
  std::weak_ptr<shell::IWebViewShell> shell_;
};

// The engine's code travels in the error_code, so a receiver can tell ERR_ABORTED from
// ERR_TIMED_OUT without reading the text.
std::exception_ptr NavigationError(cef_errorcode_t code, const std::string& text) {
  return std::make_exception_ptr(
      boost::system::system_error(boost::system::error_code(code, cefclient::CefErrorCategory::Instance()), text));
}

// The engine reads a URL's scheme with tabs and line breaks taken out and leading spaces and
// control characters skipped, in any case.
bool IsScriptUrl(std::u16string_view url) {
  std::u16string scheme;
  for (const char16_t c : url) {
    if (c == u':') return scheme == u"javascript";
    if (c == u'\t' || c == u'\n' || c == u'\r' || (scheme.empty() && c <= u' ')) continue;
    // "javascript" has ten letters, so an eleventh kept character before the colon rules it out,
    // and a long text is not scanned to its end.
    if (scheme.size() == 10) return false;
    scheme.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c);
  }
  return false;
}

// A URL that Navigate would wait for in vain: the engine loads none of them and says nothing.
void CheckNavigable(std::u16string_view url) {
  if (url.size() > CefView::kMaxUrlLength) throw std::invalid_argument("The URL is longer than the engine loads");
  if (IsScriptUrl(url)) throw std::invalid_argument("A script URL is no navigation: script goes through CallJavascript");
}

}  // namespace

// Settles one Navigate promise, once: by the first load end or load error after its load started,
// or by what ends it early. UI thread.
struct CefView::NavigationRecord {
  std::shared_ptr<PromiseObject<void>> promise;
  // Weak because the Completion owns the record while it is pending.
  std::weak_ptr<Completion> completion;
  signals::connection loadEnd;
  signals::connection loadError;
  // A plain bool is enough, as it is read and written on the UI thread only.
  bool settled = false;

  void Settle(const std::exception_ptr& error) {
    CEF_REQUIRE_UI_THREAD();
    // Set before anything else, so a second cause, such as the load error that follows a timeout's
    // StopLoad, returns here without touching the promise.
    if (std::exchange(settled, true)) return;
    loadEnd.Disconnect();
    loadError.Disconnect();
    // Clears the entry only when it is still this record. AbortNavigation has already emptied it
    // before it settles, and a newer navigation's record must stay.
    if (const auto c = completion.lock(); c && c->navigation.get() == this) c->navigation.reset();
    if (error) {
      promise->Reject(error);
    } else {
      promise->Resolve();
    }
  }
};

CefView::CefView(std::shared_ptr<shell::IWebViewShell> shell, HWND parent)
    : shell_(std::move(shell)),
      shellState_(std::make_shared<ShellState>()),
      parent_(parent),
      completion_(std::make_shared<Completion>()) {
  CEF_REQUIRE_UI_THREAD();
  // Only the error page's load end (no HTTP status) is swallowed after a load error: a load error
  // that no error page follows (a cancelled navigation, or an engine that reports none) must not
  // swallow the next real load.
  loadEndConnection_ = shell_->ConnectLoadEnd([completion = completion_](const int& statusCode) {
    CEF_REQUIRE_UI_THREAD();
    // After a failed load the flag is set and handlers have heard false. An error page then ends
    // with status 0 and is swallowed. If a real page ends next with status 200, the flag is
    // cleared just the same, but handlers hear true. A status of 0 with no load error before it is
    // reported as well.
    const bool errorPage = std::exchange(completion->suppressNextCompleted, false) && statusCode == 0;
    if (!errorPage) completion->navigationCompleted(true);
  });
  loadErrorConnection_ = shell_->ConnectLoadError([completion = completion_](const std::exception_ptr& /*error*/) {
    CEF_REQUIRE_UI_THREAD();
    completion->suppressNextCompleted = true;
    completion->navigationCompleted(false);
  });
  shell_->ConnectBrowserDestroyed([weakState = std::weak_ptr<ShellState>(shellState_),
                                   weakCompletion = std::weak_ptr<Completion>(completion_)] {
    CEF_REQUIRE_UI_THREAD();
    // Posted although this is the UI thread already: the destroyed slots, among them the
    // destructor's keeper that holds the shell, then run after the shell's own emission has
    // returned.
    utils::PostCefTask(TID_UI, [weakState, weakCompletion] {
      if (const auto completion = weakCompletion.lock()) AbortNavigation(*completion, "The browser is gone");
      const auto state = weakState.lock();
      if (!state) return;
      // The flag and the emission share one lock, so OnBrowserDestroyed either sees the flag or
      // has connected before the slots run, and no waiter is missed. Slots run with the lock held.
      std::lock_guard guard(state->lock);
      state->browserDestroyed = true;
      state->destroyed();
    });
  });
}

CefView::~CefView() {
  // The task has its own hold on the Completion, so it can still reject a pending navigation with
  // ERR_ABORTED after the view's members are gone.
  utils::PostCefTask(TID_UI, [completion = completion_] { AbortNavigation(*completion, "The view was released"); });
  {
    std::lock_guard guard(shellState_->lock);
    // With the browser gone there is nothing to close and no shell to keep alive.
    if (shellState_->browserDestroyed) return;
    // The browser outlives its view: keep the shell, which reports the closing, and the state until
    // the state's task above marks the browser gone. Connected under the lock, so that task has not
    // run yet. The keeper disconnects itself, which ends the state's hold on itself, and hands the
    // two to a later task so neither dies inside the emission.
    auto keeper = std::make_shared<signals::connection>();
    *keeper = shellState_->destroyed.Connect([keeper, shell = shell_, state = shellState_] {
      keeper->Disconnect();
      utils::PostCefTask(TID_UI, [shell, state] {});
    });
  }
  // Called with the lock released and the keeper connected, because closing leads to the browser's
  // end, whose task takes the same lock and runs the keeper.
  shell_->CloseBrowser();
}

void CefView::DisableContextMenu(ContextMenuMode mode) {
  CEF_REQUIRE_UI_THREAD();
  // The function answers whether the menu is held back: true blocks it, false lets it show.
  shell_->InterceptContextMenu([mode](CefRefPtr<CefContextMenuParams> params) {
    CEF_REQUIRE_UI_THREAD();
    switch (mode) {
      case ContextMenuMode::AllMenus:
        return false;
      case ContextMenuMode::EditMenusOnly:
        // A click on selected text or in an input field sets one of the two bits and the menu
        // shows. On plain text the masked flags are 0 and it is blocked.
        return (params->GetTypeFlags() & (CM_TYPEFLAG_SELECTION | CM_TYPEFLAG_EDITABLE)) == 0;
      default:
        // Modes other than the two above block every menu.
        return true;
    }
  });
}

void CefView::EnableNavigationStartingHandlers() {
  CEF_REQUIRE_UI_THREAD();
  // The browser outlives a view its host released: from then on navigations go on as if no handler
  // had been set.
  shell_->SetNavigationStartingHandler([weakView = weak_from_this()](bool isMainFrame, std::u16string_view url) {
    CEF_REQUIRE_UI_THREAD();
    const std::shared_ptr<CefView> view = weakView.lock();
    // Only main-frame navigations are put to the host; those of inner frames go on unasked.
    if (!isMainFrame || !view) return ControlFlow::Continue;
    ControlFlow combined = ControlFlow::Continue;
    // A handler that fails (a host answering with an error, or gone) must not take the engine
    // down with an exception through its callback: the navigation it could not approve is cancelled.
    try {
      // The handlers' slots share `combined` by reference. With no handler connected it stays
      // Continue.
      view->navigationStarting_(url, combined);
    } catch (...) {
      brimlowutils::LogException("A navigation-starting handler failed; the navigation is cancelled",
                                 std::current_exception());
      return ControlFlow::Stop;
    }
    return combined;
  });
}

void CefView::EnableJsBinder(std::shared_ptr<Dispatcher> dispatcher) {
  CEF_REQUIRE_UI_THREAD();
  // Until this has run, script calls and bindings are rejected with the error from NoBinder. The
  // dispatcher given here is also the one on which the results of native operations are completed.
  binder_ = shell_->CreateJavascriptBinder(std::move(dispatcher));
}

void CefView::EnableDevToolsHotKeys() {
  CEF_REQUIRE_UI_THREAD();
  shell_->SetKeyboardEventsHandler(std::make_unique<AutoShowDevTools>(shell_));
}

// StartLoad copies the limit when a load is started, so a change affects later navigations and not
// one already under way.
void CefView::SetNavigationTimeLimit(std::chrono::milliseconds limit) { navigationTimeLimit_ = limit; }

void CefView::AbortNavigation(Completion& completion, const char* why) {
  CEF_REQUIRE_UI_THREAD();
  // The entry is emptied before the record is settled, and the local pointer keeps the record
  // alive meanwhile. Without a pending navigation nothing happens.
  if (const auto record = std::exchange(completion.navigation, nullptr)) record->Settle(NavigationError(ERR_ABORTED, why));
}

void CefView::SetVisible(bool visible) { shell_->SetWindowVisible(visible); }

void CefView::SetBounds(const RECT& bounds) {
  // Turns edges into a position and a size: left 10, top 20, right 110, bottom 70 becomes 100 by
  // 50 at (10, 20).
  shell_->SetBounds(CefRect{bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top});
}

void CefView::ResizeToFitParent() {
  utils::RunOnCefThread(TID_UI, [weakShell = std::weak_ptr<shell::IWebViewShell>(shell_), parent = parent_] {
    CEF_REQUIRE_UI_THREAD();
    const std::shared_ptr<shell::IWebViewShell> shell = weakShell.lock();
    RECT client{};
    if (!shell) return;
    // Measured when the task runs and not when it was asked for, so a resize of the parent in
    // between is taken into account. A parent that no longer exists ends the task quietly.
    if (!GetClientRect(parent, &client)) return;
    // A client rectangle starts at (0, 0), so its right and bottom are the width and height.
    shell->SetBounds(CefRect{0, 0, client.right, client.bottom});
  });
}

void CefView::UpdateDpi() {
  // Throws when the engine does not run, unlike ResizeToFitParent, which ignores a refused task.
  utils::CefHacks::UpdateDpiSafe(static_cast<CefWindowHandle>(reinterpret_cast<std::uintptr_t>(parent_)));
}

CefView::Promise<void> CefView::OnBrowserDestroyed(std::weak_ptr<Dispatcher> dispatcher) const {
  std::lock_guard guard(shellState_->lock);
  // Looked up and, below, connected under the same lock that the destroyed emission takes, so the
  // browser cannot end unnoticed between the two.
  if (shellState_->browserDestroyed) return Resolved(std::move(dispatcher));
  return Promise<void>::New(std::move(dispatcher), [this](const std::shared_ptr<PromiseObject<void>>& object) {
    shellState_->destroyed.Connect([object] { object->Resolve(); });
  });
}

libwebview::api::controller::IWebViewController& CefView::GetWebViewController() { return *this; }

libwebview::api::controller::IJsAppController& CefView::GetJsAppController() { return *this; }

void CefView::LoadURL(std::u16string_view url) {
  if (url.empty()) throw std::invalid_argument("cannot load empty URL");
  CheckNavigable(url);
  // Without a record nobody waits: the outcome shows only through the navigation-completed
  // handlers. The load still replaces a pending Navigate, whose promise is then rejected.
  StartLoad(std::u16string(url), nullptr);
}

void CefView::LoadHtml(std::span<const unsigned char> html) {
  const QByteArray encoded =
      QByteArray(reinterpret_cast<const char*>(html.data()), static_cast<qsizetype>(html.size())).toBase64();
  // Base64 makes four characters of every three bytes, with padding at the end: the bytes of "<p>"
  // become "PHA+". The text is plain ASCII, so the document's own encoding passes through the URL
  // unchanged.
  std::u16string url = u"data:text/html;base64," + platform::Utf8ToUtf16(encoded.toStdString());
  // The limit applies to the finished URL, so n bytes of document count as n / 3, rounded up,
  // times 4, plus the 22 characters of the prefix.
  if (url.size() > kMaxUrlLength) throw std::invalid_argument("The document is larger than the engine loads");
  StartLoad(std::move(url), nullptr);
}

void CefView::StartLoad(std::u16string url, std::shared_ptr<NavigationRecord> record) {
  const bool taken = utils::RunOnCefThread(TID_UI, [weakShell = std::weak_ptr<shell::IWebViewShell>(shell_),
                                                    completion = completion_, url = std::move(url), record,
                                                    limit = navigationTimeLimit_] {
    // Has to come before the new record is stored, or it would abort the navigation that is just
    // starting.
    AbortNavigation(*completion, "A newer navigation replaced it");
    try {
      // Throws std::bad_weak_ptr when the shell is gone; the handler below passes that to the
      // promise or on to the log.
      const std::shared_ptr<shell::IWebViewShell> shell(weakShell);
      if (record) {
        record->completion = completion;
        completion->navigation = record;
        // Connected before LoadURL, so an end or error reported from inside that call still
        // settles the promise. Each slot holds the record until Settle disconnects it.
        record->loadEnd = shell->ConnectLoadEnd([record](const int& /*statusCode*/) { record->Settle(nullptr); });
        record->loadError = shell->ConnectLoadError([record](const std::exception_ptr& error) { record->Settle(error); });
        // Past the limit the load is stopped; the stop's load error finds the record settled.
        CefPostDelayedTask(TID_UI, CefCreateClosureTask([weakRecord = std::weak_ptr<NavigationRecord>(record), weakShell, limit] {
                             // Weak, so a navigation that ended early is not kept in memory for
                             // the rest of the limit; the task then finds nothing to do.
                             const auto pending = weakRecord.lock();
                             if (!pending || pending->settled) return;
                             pending->Settle(NavigationError(
                                 ERR_TIMED_OUT, "The navigation did not end within " + std::to_string(limit.count()) + " ms"));
                             if (const auto shell = weakShell.lock()) shell->StopLoad();
                           }),
                           limit.count());
      }
      shell->LoadURL(url);
    } catch (...) {
      // Without a promise to reject, the exception goes on to the task wrapper, which logs it.
      if (!record) throw;
      record->Settle(std::current_exception());
    }
  });
  // Rejects the promise directly, because Settle may run on the UI thread only and the refused
  // task never connected anything to undo.
  if (!taken && record) record->promise->Reject(NavigationError(ERR_ABORTED, "The engine is gone"));
}

CefView::Promise<void> CefView::Navigate(std::weak_ptr<Dispatcher> dispatcher, std::u16string_view url) {
  try {
    if (url.empty()) throw std::invalid_argument("cannot load empty URL");
    CheckNavigable(url);
  } catch (...) {
    // A bad URL comes back as a rejected promise, where LoadURL throws the same error at its
    // caller.
    return Rejected<void>(std::move(dispatcher), std::current_exception());
  }
  auto record = std::make_shared<NavigationRecord>();
  record->promise = std::make_shared<PromiseObject<void>>(std::move(dispatcher));
  StartLoad(std::u16string(url), record);
  return Promise<void>(record->promise);
}

signals::connection CefView::AddNavigationStartingHandler(NavigationStartingHandler handler) {
  return navigationStarting_.Connect(
      [handler = std::move(handler)](const std::u16string_view& url, ControlFlow& combined) {
        CEF_REQUIRE_UI_THREAD();
        const ControlFlow answer = handler(url);
        // Continue never overwrites an earlier answer: Stop from one handler and Continue from the
        // next leaves Stop. The handler is called directly on the UI thread, so the navigation
        // waits for it.
        if (answer != ControlFlow::Continue) combined = answer;
      });
}

signals::connection CefView::AddNavigationCompletedHandler(NavigationCompletedHandler handler) {
  // Handlers run on the UI thread and get true for a load that ended, false for a load error.
  return completion_->navigationCompleted.Connect(std::move(handler));
}

rpc::IJavascriptBinder& CefView::Binder() const {
  if (!binder_) throw NoBinder();
  return *binder_;
}

CefView::Promise<std::u16string> CefView::CallJavascript(std::weak_ptr<Dispatcher> dispatcher,
                                                         std::u16string_view functionName,
                                                         std::u16string_view argumentsJson) {
  try {
    // A text over the limit, a missing binder or a failing CallFunction is caught below and
    // reaches the caller as a rejected promise.
    CheckMessageLength(argumentsJson, "The script arguments' text");
    const rpc::CefValuePromise result =
        Binder().CallFunction(platform::Utf16ToUtf8(functionName), platform::Utf16ToUtf8(argumentsJson));
    return Convert<std::u16string>(result, std::move(dispatcher), &rpc::CefValueToJsonText);
  } catch (...) {
    return Rejected<std::u16string>(std::move(dispatcher), std::current_exception());
  }
}

CefView::Promise<nlohmann::json> CefView::CallJavascript(std::weak_ptr<Dispatcher> dispatcher,
                                                         std::u16string_view functionName,
                                                         std::vector<nlohmann::ordered_json> arguments) {
  try {
    std::vector<rpc::JavascriptArgument> scriptArguments;
    scriptArguments.reserve(arguments.size());
    for (auto& argument : arguments) {
      // The alternative is named outright because a json value converts to many types, which would
      // leave the choice to overload resolution.
      scriptArguments.emplace_back(std::in_place_type<nlohmann::ordered_json>, std::move(argument));
    }
    const rpc::CefValuePromise result = Binder().CallFunction(platform::Utf16ToUtf8(functionName), scriptArguments);
    return Convert<nlohmann::json>(result, std::move(dispatcher), &rpc::CefValueToJson);
  } catch (...) {
    return Rejected<nlohmann::json>(std::move(dispatcher), std::current_exception());
  }
}

CefView::Promise<void> CefView::BindOperation(std::weak_ptr<Dispatcher> dispatcher, std::u16string_view name, bool empty,
                                              NativeCall call) {
  if (!binder_) return Rejected<void>(std::move(dispatcher), std::make_exception_ptr(NoBinder()));
  rpc::IJavascriptBinder::CallerAwareOperation operation;  // empty for an empty host operation: the binder refuses it
  if (!empty) {
    // Two dispatchers take part: the host's, on which its operation runs, and the binder's, on
    // which the result is completed. Both are held weakly, so a binding keeps neither alive.
    operation = [runOnWeak = dispatcher, completeOn = std::weak_ptr<Dispatcher>(binder_->GetDispatcher()),
                 call = std::move(call)](CefRefPtr<CefListValue> arguments, const ScriptCaller& caller) {
      // Throws std::bad_weak_ptr into the binder's call when the host's dispatcher is gone.
      const std::shared_ptr<Dispatcher> runOn(runOnWeak);
      // `call` is not moved, because the same binding serves later page calls; the arguments
      // belong to this call alone and are.
      return brimlowutils::promise::CallFunctionAsync(
          *runOn, completeOn, brimlowutils::OnceFunction(call, std::move(arguments), caller, completeOn));
    };
  }
  binder_->BindOperation(platform::Utf16ToUtf8(name), std::move(operation));
  return Resolved(std::move(dispatcher));
}

CefView::Promise<void> CefView::BindNativeOperation(std::weak_ptr<Dispatcher> dispatcher, std::u16string_view name,
                                                    TextOperation operation) {
  // Asked before the operation is moved into the lambda below. That lambda is itself callable, so
  // wrapping it in a function object would hide that there is nothing to call.
  const bool empty = !operation;
  return BindOperation(std::move(dispatcher), name, empty,
                       [operation = std::move(operation)](CefRefPtr<CefListValue> arguments, const ScriptCaller&,
                                                          const std::weak_ptr<Dispatcher>& completeOn) {
                         return Convert<CefRefPtr<CefValue>>(
                             operation(rpc::CefListToJsonText(arguments)), completeOn,
                             ResultTextToValue);
                       });
}

CefView::Promise<void> CefView::BindNativeOperation(std::weak_ptr<Dispatcher> dispatcher, std::u16string_view name,
                                                    TextOperationFromFrame operation) {
  const bool empty = !operation;
  return BindOperation(std::move(dispatcher), name, empty,
                       [operation = std::move(operation)](CefRefPtr<CefListValue> arguments, const ScriptCaller& caller,
                                                          const std::weak_ptr<Dispatcher>& completeOn) {
                         // Differs from the plain text form in handing the operation the caller as
                         // well, so it can tell who in the page asked.
                         return Convert<CefRefPtr<CefValue>>(
                             operation(rpc::CefListToJsonText(arguments), caller), completeOn,
                             ResultTextToValue);
                       });
}

CefView::Promise<void> CefView::BindNativeOperation(std::weak_ptr<Dispatcher> dispatcher, std::u16string_view name,
                                                    ValueOperation operation) {
  const bool empty = !operation;
  return BindOperation(std::move(dispatcher), name, empty,
                       [operation = std::move(operation)](CefRefPtr<CefListValue> arguments, const ScriptCaller&,
                                                          const std::weak_ptr<Dispatcher>& completeOn) {
                         // Arguments and result pass as json values, with no JSON text in between.
                         return Convert<CefRefPtr<CefValue>>(operation(rpc::CefListToJson(arguments)), completeOn,
                                                             &rpc::JsonToCefValue);
                       });
}

}  // namespace cefsetup::webview
