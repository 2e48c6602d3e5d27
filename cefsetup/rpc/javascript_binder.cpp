#include "cefsetup/rpc/javascript_binder.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <QUrl>
#include <boost/log/trivial.hpp>

#include "cef/engine/cef_helpers.h"
#include "cefsetup/rpc/javascript_string_literal.h"
#include "cefsetup/utils/cef_tasks.h"

namespace cefsetup::rpc {
namespace {

using brimlowutils::concurrency::IDispatcher;
using brimlowutils::promise::PromiseObject;
using cefclient::browser::IMessageRouterBrowserSide;

constexpr int kOperationFailedCode = 1;

// Runs fn on TID_UI: at once when already there, else as a posted task.
void RunOnUi(std::function<void()> fn) {
  if (!utils::RunOnCefThread(TID_UI, std::move(fn))) {
    BOOST_LOG_TRIVIAL(warning) << "Javascript binder: the engine's UI thread is gone";
  }
}

// A document's origin from its URL, as ScriptCaller gives it.
std::string OriginOf(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url));
  const QString scheme = parsed.scheme().toLower();
  if (scheme == QLatin1String("file")) return "file://";
  if (parsed.host().isEmpty()) return "null";
  QString origin = scheme + QStringLiteral("://") + parsed.host(QUrl::FullyEncoded);
  const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
  if (parsed.port() != -1 && parsed.port() != defaultPort) origin += QStringLiteral(":%1").arg(parsed.port());
  return origin.toStdString();
}

// The text the page gets for what an operation threw.
std::string FailureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "API call did throw exception of unknown type";
  }
}

}  // namespace

// The binder's state, shared with the tasks and continuations it starts (they hold it weakly) and
// registered with the router as its handler. The fields under mutex_ are dropped by the
// disconnect while TID_UI may still read them; registry and script calls have mutexes of their
// own, as the router's thread and the dispatcher's thread both touch them.
class CJavascriptBinder::Impl final : public IMessageRouterBrowserSide::Handler,
                                      public std::enable_shared_from_this<Impl> {
 public:
  Impl(std::shared_ptr<IDispatcher> dispatcher, std::shared_ptr<binder::IRemoteCallsLogger> log)
      : dispatcher_(std::move(dispatcher)),
        promiseDispatcher_(dispatcher_),
        log_(log ? std::move(log) : dummyLog_) {}

  void Connect(CefRefPtr<CefBrowser> browser, CefRefPtr<IMessageRouterBrowserSide> router,
               const cefclient::CMessageRouterConfig& config) {
    {
      std::lock_guard guard(mutex_);
      browser_ = std::move(browser);
      names_ = {CefString(config.dispatchFunction).ToString(), CefString(config.dispatchCancelFunction).ToString(),
                CefString(config.callbackResultFunction).ToString()};
    }
    // The router is used on TID_UI only; the task keeps this object alive until it is registered.
    RunOnUi([self = shared_from_this(), router = std::move(router)] {
      if (self->router_) self->router_->RemoveHandler(self.get());
      self->router_ = router;
      if (router) router->AddHandler(self.get());
    });
  }

  // Fails the pending script calls, drops what runs the binder's work, so late results go nowhere,
  // then leaves the router on TID_UI, which fails the page's pending queries. The task keeps this object alive until the router
  // no longer knows it.
  void DoSafeDisconnect() {
    AbandonCalls();
    {
      std::lock_guard guard(mutex_);
      dispatcher_ = nullptr;
      log_ = dummyLog_;
      promiseDispatcher_.reset();
    }
    RunOnUi([self = shared_from_this()] {
      if (!self->router_) return;
      self->router_->RemoveHandler(self.get());
      self->router_ = nullptr;
    });
  }

  std::shared_ptr<IDispatcher> Dispatcher() {
    std::lock_guard guard(mutex_);
    return dispatcher_;
  }

  void BindOperation(const std::string& name, SyncOperation operation) {
    if (!operation) throw std::logic_error("Cannot bind null function to Javascript");
    BindOperation(name, AsyncOperation([weak = weak_from_this(), operation = std::move(operation)](
                                           CefRefPtr<CefListValue> args) {
      const auto self = weak.lock();
      if (!self) throw std::logic_error("owner destroyed");
      CefRefPtr<CefValue> value = operation(std::move(args));
      return CefValuePromise::New(self->PromiseDispatcher(), [&](const auto& object) { object->Resolve(value); });
    }));
  }

  void BindOperation(const std::string& name, AsyncOperation operation) {
    if (!operation) throw std::logic_error("cannot bind null function to Javascript");
    BindOperation(name, CallerAwareOperation([operation = std::move(operation)](CefRefPtr<CefListValue> args,
                                                                                 const ScriptCaller&) {
      return operation(std::move(args));
    }));
  }

  void BindOperation(const std::string& name, CallerAwareOperation operation) {
    if (!operation) throw std::logic_error("cannot bind null function to Javascript");
    std::lock_guard guard(registryMutex_);
    operations_[name] = std::move(operation);
  }

  CefValuePromise CallFunction(const std::string& functionName, const std::string& argumentsText) {
    const CefRefPtr<CefBrowser> browser = Browser();
    if (!browser) throw std::logic_error("The Javascript binder is not connected to a browser");
    std::shared_ptr<PromiseObject<CefRefPtr<CefValue>>> object;
    const auto promise = CefValuePromise::New(PromiseDispatcher(), [&](const auto& o) { object = o; });
    const DispatchNames names = Names();
    std::uint64_t callId = 0;
    PageState page = PageState::kReady;
    std::string script;
    {
      std::lock_guard guard(callsMutex_);
      if (++callIdGenerator_ == 0) ++callIdGenerator_;
      callId = callIdGenerator_;
      script = DispatchScript(names, functionName, callId, argumentsText);
      page = page_;
      if (page == PageState::kReady) calls_.push_back({callId, object, {}});
      if (page == PageState::kLoading) calls_.push_back({callId, object, script});
    }
    promise.DoOnCancel([weak = weak_from_this(), callId, functionName] {
      if (const auto self = weak.lock()) self->CancelCall(callId, functionName);
    });
    Log()->OnScriptCallStarted(functionName, callId);
    if (page == PageState::kReady) RunInMainFrame(*browser, script);
    if (page == PageState::kGone) Fail({callId, object, {}}, kPageGone);
    return promise;
  }

  // The router's handler; TID_UI.
  bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, std::uint64_t queryId, const CefString& name,
               CefRefPtr<CefListValue> args, bool, CefRefPtr<IMessageRouterBrowserSide::Callback> callback) override {
    CEF_REQUIRE_UI_THREAD();
    const std::shared_ptr<IDispatcher> dispatcher = Dispatcher();
    if (!dispatcher) return false;  // disconnecting: the router answers as for an unknown name
    const std::string operationName = name.ToString();
    ScriptCaller caller{frame->IsMain(), OriginOf(frame->GetURL().ToString())};
    CallerAwareOperation operation;
    {
      std::lock_guard guard(registryMutex_);
      const auto found = operations_.find(operationName);
      if (found == operations_.end()) return false;
      operation = found->second;
      running_.insert(queryId);
    }
    Log()->OnNativeCallStarted(operationName, queryId);
    dispatcher->Dispatch([weak = weak_from_this(), args = args->Copy(), operation = std::move(operation), callback,
                          queryId, caller = std::move(caller)] {
      if (const auto self = weak.lock()) self->RunOperation(operation, args, caller, callback, queryId);
    });
    return true;
  }

  // The operation runs on; its result will find the query gone.
  void OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, std::uint64_t queryId) override {
    CEF_REQUIRE_UI_THREAD();
    Log()->OnNativeCallSucceeded(queryId);
    std::lock_guard guard(registryMutex_);
    running_.erase(queryId);
  }

  // Calls go to the main frame, so only it answers them: a sub-frame, of another origin perhaps,
  // cannot settle the host's call, nor use it up.
  bool OnCallbackResult(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, std::int64_t callId, const CefString&,
                        bool success, CefRefPtr<CefValue> value) override {
    CEF_REQUIRE_UI_THREAD();
    if (!frame || !frame->IsMain()) {
      BOOST_LOG_TRIVIAL(warning) << "Javascript binder: a script call's result from a sub-frame was refused";
      return false;
    }
    PendingCall call;
    const auto id = static_cast<std::uint64_t>(callId);
    {
      std::lock_guard guard(callsMutex_);
      const auto found = FindCall(id);
      if (found == calls_.end()) return false;
      call = std::move(*found);
      calls_.erase(found);
    }
    const std::exception_ptr error =
        success ? nullptr : std::make_exception_ptr(JavascriptException(value ? value->GetString().ToString() : ""));
    if (const auto dispatcher = Dispatcher()) {
      dispatcher->Dispatch([weak = weak_from_this(), promise = std::move(call.promise), value, error, id] {
        if (const auto self = weak.lock()) self->CompleteCall(*promise, value, error, id);
      });
    }
    return true;
  }

  // The browser's document went: the calls it did not answer fail, as no page will answer them.
  // Calls made while the main frame navigates wait for the page that comes, as the outgoing one
  // may never answer them; with no page to come (the renderer's end, the close) they fail at once.
  void OnPageGone(CefRefPtr<CefBrowser> browser, bool navigating) override {
    CEF_REQUIRE_UI_THREAD();
    if (!IsOwn(browser)) return;
    std::list<PendingCall> gone;
    {
      std::lock_guard guard(callsMutex_);
      page_ = navigating ? PageState::kLoading : PageState::kGone;
      gone = TakeCalls([navigating](const PendingCall& call) { return !navigating || call.heldScript.empty(); });
    }
    for (auto& call : gone) Fail(std::move(call), kPageGone);
  }

  // Held calls go to the page that loaded; when it failed to load they fail.
  void OnPageLoaded(CefRefPtr<CefBrowser> browser, bool loaded) override {
    CEF_REQUIRE_UI_THREAD();
    if (!IsOwn(browser)) return;
    std::vector<std::string> scripts;
    std::list<PendingCall> failed;
    {
      std::lock_guard guard(callsMutex_);
      if (page_ != PageState::kLoading) return;
      page_ = PageState::kReady;
      if (loaded) {
        for (auto& call : calls_) scripts.push_back(std::exchange(call.heldScript, {}));
      } else {
        failed = TakeCalls([](const PendingCall& call) { return !call.heldScript.empty(); });
      }
    }
    for (const auto& script : scripts) {
      if (!script.empty()) RunInMainFrame(*browser, script);
    }
    for (auto& call : failed) Fail(std::move(call), "The page the script call waited for did not load");
  }

 private:
  // Whether a script call can go to the main frame's document now.
  enum class PageState { kReady, kLoading, kGone };

  struct PendingCall {
    std::uint64_t id = 0;
    std::shared_ptr<PromiseObject<CefRefPtr<CefValue>>> promise;
    std::string heldScript;  // while the call waits for the next page
  };

  static constexpr char kPageGone[] = "The page went away before it answered the script call";

  bool IsOwn(const CefRefPtr<CefBrowser>& browser) {
    const CefRefPtr<CefBrowser> own = Browser();
    return own && own->IsSame(browser);
  }

  // With callsMutex_ held.
  template <class Predicate>
  std::list<PendingCall> TakeCalls(Predicate taken) {
    std::list<PendingCall> calls;
    for (auto it = calls_.begin(); it != calls_.end();) {
      const auto next = std::next(it);
      if (taken(*it)) calls.splice(calls.end(), calls_, it);
      it = next;
    }
    return calls;
  }

  // Fails the call on the dispatcher, which settles it even once this object is gone.
  void Fail(PendingCall call, const char* why) {
    const auto error = std::make_exception_ptr(std::runtime_error(why));
    Log()->OnScriptCallFailed(call.id, error);
    if (const auto dispatcher = Dispatcher()) {
      dispatcher->Dispatch([promise = std::move(call.promise), error] { promise->Reject(error); });
    }
  }

  void AbandonCalls() {
    std::list<PendingCall> calls;
    {
      std::lock_guard guard(callsMutex_);
      calls.swap(calls_);
    }
    for (auto& call : calls) Fail(std::move(call), kPageGone);
  }

  // The page's functions a script call uses.
  struct DispatchNames {
    std::string dispatch;
    std::string dispatchCancel;
    std::string callbackResult;
  };

  // The page's dispatcher runs the call; a page without one (an error page, a page that never set
  // it up) answers at once with the failure instead of leaving the call unanswered.
  static std::string DispatchScript(const DispatchNames& names, const std::string& functionName,
                                    std::uint64_t callId, const std::string& argumentsText) {
    const std::string id = std::to_string(callId);
    return "try { " + names.dispatch + "(" + JavascriptStringLiteral(functionName) + ", " + id + ", " +
           argumentsText + "); } catch (e) { " + names.callbackResult + "(" + id +
           ", 'failed', false, String(e && e.message || e)); }";
  }

  std::weak_ptr<IDispatcher> PromiseDispatcher() {
    std::lock_guard guard(mutex_);
    return promiseDispatcher_;
  }
  std::shared_ptr<binder::IRemoteCallsLogger> Log() {
    std::lock_guard guard(mutex_);
    return log_;
  }
  DispatchNames Names() {
    std::lock_guard guard(mutex_);
    return names_;
  }

  CefRefPtr<CefBrowser> Browser() {
    std::lock_guard guard(mutex_);
    return browser_;
  }

  static void RunInMainFrame(CefBrowser& browser, const std::string& script) {
    const CefRefPtr<CefFrame> frame = browser.GetMainFrame();
    frame->ExecuteJavaScript(script, frame->GetURL(), 0);
  }

  // With callsMutex_ held.
  std::list<PendingCall>::iterator FindCall(std::uint64_t id) {
    return std::find_if(calls_.begin(), calls_.end(), [id](const PendingCall& call) { return call.id == id; });
  }

  // The dispatcher's thread, from here on.
  void RunOperation(const CallerAwareOperation& operation, CefRefPtr<CefListValue> args, const ScriptCaller& caller,
                    CefRefPtr<IMessageRouterBrowserSide::Callback> callback, std::uint64_t queryId) {
    try {
      const CefValuePromise result = operation(std::move(args), caller);
      result.Then([weak = weak_from_this(), callback, queryId](CefRefPtr<CefValue> value) {
        if (const auto self = weak.lock()) self->OperationSucceeded(*callback, queryId, std::move(value));
      });
      result.Catch([weak = weak_from_this(), callback, queryId](const std::exception_ptr& error) {
        if (const auto self = weak.lock()) self->OperationFailed(*callback, queryId, error);
      });
    } catch (...) {
      OperationFailed(*callback, queryId, std::current_exception());
    }
  }

  // A result of a query that was cancelled meanwhile is dropped.
  void OperationSucceeded(IMessageRouterBrowserSide::Callback& callback, std::uint64_t queryId,
                          CefRefPtr<CefValue> value) {
    Log()->OnNativeCallSucceeded(queryId);
    if (EndRunning(queryId)) callback.Success(std::move(value));
  }

  void OperationFailed(IMessageRouterBrowserSide::Callback& callback, std::uint64_t queryId,
                       const std::exception_ptr& error) {
    Log()->OnNativeCallFailed(queryId, error);
    EndRunning(queryId);
    callback.Failure(kOperationFailedCode, FailureText(error));  // the router drops it for a cancelled query
  }

  // Whether the query was still running.
  bool EndRunning(std::uint64_t queryId) {
    std::lock_guard guard(registryMutex_);
    return running_.erase(queryId) != 0;
  }

  void CompleteCall(PromiseObject<CefRefPtr<CefValue>>& promise, CefRefPtr<CefValue> value,
                    const std::exception_ptr& error, std::uint64_t callId) {
    if (!error) {
      Log()->OnScriptCallSucceeded(callId);
      promise.Resolve(std::move(value));
      return;
    }
    Log()->OnScriptCallFailed(callId, error);
    promise.Reject(error);
  }

  // A call still held never reached a page, which has nothing to cancel then.
  void CancelCall(std::uint64_t callId, const std::string& functionName) {
    Log()->OnScriptCallSucceeded(callId);
    bool sent = true;
    {
      std::lock_guard guard(callsMutex_);
      const auto found = FindCall(callId);
      if (found != calls_.end()) {
        sent = found->heldScript.empty();
        calls_.erase(found);
      }
    }
    if (sent) {
      RunInMainFrame(*Browser(), Names().dispatchCancel + "(" + JavascriptStringLiteral(functionName) + ", " +
                                     std::to_string(callId) + ");");
    }
  }

  const std::shared_ptr<binder::IRemoteCallsLogger> dummyLog_ = std::make_shared<binder::DummyRemoteCallsLogger>();

  std::mutex mutex_;
  std::shared_ptr<IDispatcher> dispatcher_;
  std::weak_ptr<IDispatcher> promiseDispatcher_;
  std::shared_ptr<binder::IRemoteCallsLogger> log_;
  CefRefPtr<CefBrowser> browser_;
  DispatchNames names_;

  CefRefPtr<IMessageRouterBrowserSide> router_;  // TID_UI only

  std::mutex registryMutex_;
  std::unordered_map<std::string, CallerAwareOperation> operations_;
  std::unordered_set<std::uint64_t> running_;

  std::mutex callsMutex_;
  std::uint64_t callIdGenerator_ = 0;
  PageState page_ = PageState::kReady;
  std::list<PendingCall> calls_;
};

CJavascriptBinder::CJavascriptBinder(std::shared_ptr<IDispatcher> dispatcher,
                                     std::shared_ptr<binder::IRemoteCallsLogger> log)
    : impl_(std::make_shared<Impl>(std::move(dispatcher), std::move(log))) {}

CJavascriptBinder::~CJavascriptBinder() { impl_->DoSafeDisconnect(); }

void CJavascriptBinder::Connect(CefRefPtr<CefBrowser> browser, CefRefPtr<IMessageRouterBrowserSide> router,
                                const cefclient::CMessageRouterConfig& config) {
  impl_->Connect(std::move(browser), std::move(router), config);
}

CefValuePromise CJavascriptBinder::CallFunction(const std::string& functionName,
                                                const std::vector<JavascriptArgument>& arguments) {
  return impl_->CallFunction(functionName, WriteJavascriptArguments(arguments));
}

CefValuePromise CJavascriptBinder::CallFunction(const std::string& functionName, const std::string& argumentsText) {
  return impl_->CallFunction(functionName, argumentsText);
}

std::shared_ptr<IDispatcher> CJavascriptBinder::GetDispatcher() { return impl_->Dispatcher(); }

void CJavascriptBinder::BindOperation(const std::string& name, SyncOperation operation) {
  impl_->BindOperation(name, std::move(operation));
}

void CJavascriptBinder::BindOperation(const std::string& name, AsyncOperation operation) {
  impl_->BindOperation(name, std::move(operation));
}

void CJavascriptBinder::BindOperation(const std::string& name, CallerAwareOperation operation) {
  impl_->BindOperation(name, std::move(operation));
}

}  // namespace cefsetup::rpc
