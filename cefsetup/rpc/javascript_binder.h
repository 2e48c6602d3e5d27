#pragma once
// The Javascript binder of one browser: native code and page script calling each other.
//
// - Native operations, bound by name, answer the page's cefclientSendQuery(name, args, onSuccess,
//   onFailure). An operation takes the script arguments as a list and gives a promise of the
//   result; what it throws or rejects with reaches onFailure as (1, its text). A name nobody bound
//   gets (-1, "The query has been canceled") from the router. A query the page cancels or leaves
//   (navigation) is not answered, but its operation runs on: there is no cancelling native work.
// - CallFunction runs `cefclientDispatch("<function>", <call id>, <arguments>);` in the main frame.
//   The page calls the function and reports with cefclientSendCallbackResult(call id, text,
//   success, value): the promise resolves with the value, or rejects with a JavascriptException
//   whose message is the value when it is a string, empty otherwise. Cancelling the promise runs
//   `cefclientDispatchCancel("<function>", <call id>);` and drops a later result. Call ids count
//   from 1 and skip 0; the page hands them back as 32-bit integers. A page without the dispatch
//   function fails the call with the script error. A call made while the main frame navigates
//   waits for the next page's load end (it fails when that load fails); one made after the
//   renderer ended or the browser closed fails at once; one the page leaves unanswered fails when
//   the page goes.
//
// Threads: the binder is made, connected and destroyed on its dispatcher's thread (the main
// thread's deferred task queue); operations run there and every promise it gives completes there.
// CallFunction and BindOperation may be called from any thread. The router's callbacks arrive on
// TID_UI. Destroying the binder detaches it from the router on TID_UI, which fails the page's
// pending queries with (-1, "The query has been canceled"); script calls still pending fail, and
// results that come later are dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brimlowutils/concurrency/dispatcher.h"
#include "brimlowutils/promise/promise.h"
#include "cef/engine/cef_browser.h"
#include "cef/libcef_client/browser/message_router_browser_side.h"
#include "cef/libcef_client/message_router_config.h"
#include "cefsetup/binder/remote_calls_logger.h"
#include "cefsetup/rpc/javascript_argument.h"
#include "libwebview/api/controller/script_caller.h"

namespace cefsetup::rpc {

// The failure a page reported for a script call; what() is the page's error text.
class JavascriptException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using CefValuePromise = brimlowutils::promise::Promise<CefRefPtr<CefValue>>;

class IJavascriptBinder {
 public:
  using SyncOperation = std::function<CefRefPtr<CefValue>(CefRefPtr<CefListValue>)>;
  using AsyncOperation = std::function<CefValuePromise(CefRefPtr<CefListValue>)>;
  using ScriptCaller = libwebview::api::controller::ScriptCaller;
  // Also told which frame calls: any frame of the page can call any bound operation.
  using CallerAwareOperation = std::function<CefValuePromise(CefRefPtr<CefListValue>, const ScriptCaller&)>;

  virtual ~IJavascriptBinder() = default;
  // Throws std::invalid_argument (std::out_of_range for broken UTF-8) for arguments that cannot be
  // written as script, before the call starts.
  virtual CefValuePromise CallFunction(const std::string& functionName,
                                       const std::vector<JavascriptArgument>& arguments) = 0;
  // `argumentsText` goes into the script as it is: a script array expression (a JSON array is one).
  virtual CefValuePromise CallFunction(const std::string& functionName, const std::string& argumentsText) = 0;
  // Null once the binder is destroyed.
  virtual std::shared_ptr<brimlowutils::concurrency::IDispatcher> GetDispatcher() = 0;
  // Binding a name again replaces the operation. An empty function throws std::logic_error.
  virtual void BindOperation(const std::string& name, SyncOperation operation) = 0;
  virtual void BindOperation(const std::string& name, AsyncOperation operation) = 0;
  virtual void BindOperation(const std::string& name, CallerAwareOperation operation) = 0;
};

class CJavascriptBinder final : public IJavascriptBinder {
 public:
  // Operations run on `dispatcher`; a null `log` logs nothing.
  CJavascriptBinder(std::shared_ptr<brimlowutils::concurrency::IDispatcher> dispatcher,
                    std::shared_ptr<binder::IRemoteCallsLogger> log);
  ~CJavascriptBinder() override;
  CJavascriptBinder(const CJavascriptBinder&) = delete;
  CJavascriptBinder& operator=(const CJavascriptBinder&) = delete;

  // Scripts go to the browser's main frame; the binder becomes the router's handler (on TID_UI,
  // leaving an earlier router), named as the configuration says. Any thread.
  void Connect(CefRefPtr<CefBrowser> browser,
               CefRefPtr<cefclient::browser::IMessageRouterBrowserSide> router,
               const cefclient::CMessageRouterConfig& config);

  CefValuePromise CallFunction(const std::string& functionName,
                               const std::vector<JavascriptArgument>& arguments) override;
  CefValuePromise CallFunction(const std::string& functionName, const std::string& argumentsText) override;
  std::shared_ptr<brimlowutils::concurrency::IDispatcher> GetDispatcher() override;
  void BindOperation(const std::string& name, SyncOperation operation) override;
  void BindOperation(const std::string& name, AsyncOperation operation) override;
  void BindOperation(const std::string& name, CallerAwareOperation operation) override;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace cefsetup::rpc
