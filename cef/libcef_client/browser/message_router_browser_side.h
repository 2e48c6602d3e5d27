#pragma once
// The browser half of the message router. Page script starts a query with cefclientSendQuery
// (a function name and an argument list); the query arrives here as a process message and is
// offered to the registered handlers in turn; the handler that takes it answers once through its
// callback (or repeatedly, for a persistent query), and the answer goes back to the frame that
// asked. A query nobody takes, and every query the router cancels with notification, is answered
// with failure -1 "The query has been canceled". The page also reports the results of script calls
// that native code started (cefclientSendCallbackResult); they go to the handlers with the frame
// that sent them. Every message comes from page script, which can send anything under these names:
// one whose arguments are not of the expected count and types is dropped with a warning, and a
// frame cancels only queries it started itself.
//
// Threads: everything runs on TID_UI, as the engine delivers messages and browser events there.
// CancelPending and a callback's Success and Failure may be called from any thread: they move
// themselves to TID_UI. Answers are always sent from a posted TID_UI task.
//
// A pending query keeps the router alive through its callback; closing the browser, navigating
// its main frame or removing the handler ends it.

#include <cstdint>
#include <functional>
#include <set>

#include "cef/engine/cef_browser.h"
#include "cef/libcef_client/browser/browser_info_map.h"
#include "cef/libcef_client/message_router_config.h"

namespace cefclient::browser {

class IMessageRouterBrowserSide : public virtual CefBaseRefCounted {
 public:
  // How a handler answers a query it took. Any thread; answers after the query ended do nothing.
  class Callback : public virtual CefBaseRefCounted {
   public:
    virtual void Success(CefRefPtr<CefValue> response) = 0;
    virtual void Failure(int errorCode, const CefString& errorMessage) = 0;
  };

  // Not owned by the router: remove it before it goes. Called on TID_UI.
  class Handler {
   public:
    // True takes the query: the handler answers it through the callback.
    virtual bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, std::uint64_t queryId,
                         const CefString& name, CefRefPtr<CefListValue> args, bool persistent,
                         CefRefPtr<Callback> callback) = 0;
    virtual void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, std::uint64_t queryId) = 0;
    // True when the handler knows the call id. The frame is the one that sent the result: a handler
    // takes it only from the frame its call went to.
    virtual bool OnCallbackResult(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, std::int64_t callId,
                                  const CefString& text, bool success, CefRefPtr<CefValue> value) = 0;
    // The browser's document is gone or going: its main frame navigates (`navigating`), or its
    // renderer ended or it closes. Results of calls it was given will not come.
    virtual void OnPageGone(CefRefPtr<CefBrowser> browser, bool navigating) = 0;
    // The main frame's load ended: a document came (`loaded`), or the load failed.
    virtual void OnPageLoaded(CefRefPtr<CefBrowser> browser, bool loaded) = 0;
    virtual ~Handler() = default;
  };

  // The three cancel every pending query of the browser (the last only for its main frame) without
  // answering the page, and tell the handlers the page is gone.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
  // Tell the handlers how the main frame's load ended; sub-frames' loads are ignored.
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
  virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
  // True for the router's three messages.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefProcessId sourceProcess, CefRefPtr<CefProcessMessage> message) = 0;
  virtual void AddHandler(Handler* handler) = 0;
  // Cancels the handler's pending queries, answering the pages.
  virtual void RemoveHandler(Handler* handler) = 0;
  // Cancels the pending queries of the browser (null: every browser) and handler (null: every
  // handler), answering the pages. Any thread.
  virtual void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;
  virtual std::size_t GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;
};

class CMessageRouterBrowserSide final : public IMessageRouterBrowserSide {
 public:
  explicit CMessageRouterBrowserSide(const CMessageRouterConfig& config);

  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;
  void AddHandler(Handler* handler) override;
  void RemoveHandler(Handler* handler) override;
  void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override;
  std::size_t GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) override;

 private:
  class CCallbackImpl;
  friend class CCallbackImpl;

  struct QueryInfo {
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefFrame> frame;
    int contextId = 0;
    int requestId = 0;
    bool persistent = false;
    CefRefPtr<CCallbackImpl> callback;
    Handler* handler = nullptr;
  };
  using QueryMap = CefBrowserInfoMap<std::uint64_t, QueryInfo>;

  void OnQueryMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefListValue> args);
  void OnCancelMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefListValue> args);
  void OnCallbackResultMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               CefRefPtr<CefListValue> args);
  void CancelPendingFor(CefRefPtr<CefBrowser> browser, Handler* handler, bool notifyRenderer);
  // Cancels the browser's queries unanswered and tells every handler its page is gone. TID_UI.
  void PageGone(CefRefPtr<CefBrowser> browser, bool navigating);
  // Calls fn for every handler, also when a handler adds or removes handlers. TID_UI.
  void ForEachHandler(const std::function<void(Handler&)>& fn);
  // The query's info, removed from the map when alwaysRemove is set or the query is not persistent.
  std::shared_ptr<QueryInfo> GetQueryInfo(int browserId, std::uint64_t queryId, bool alwaysRemove);
  // Called from the callback's posted tasks.
  void SendSuccess(int browserId, std::uint64_t queryId, CefRefPtr<CefValue> response);
  void SendFailure(int browserId, std::uint64_t queryId, int errorCode, const CefString& errorMessage);
  void SendAnswer(CefRefPtr<CefFrame> frame, int contextId, int requestId, CefRefPtr<CefValue> response);
  void SendAnswer(CefRefPtr<CefFrame> frame, int contextId, int requestId, int errorCode, const CefString& errorMessage);

  // Set at construction.
  const CefString queryMessageName_;
  const CefString cancelMessageName_;
  const CefString callbackResultMessageName_;

  // TID_UI only.
  std::uint64_t queryIdGenerator_ = 0;
  std::set<Handler*> handlers_;
  QueryMap pending_;

  IMPLEMENT_REFCOUNTING(CMessageRouterBrowserSide);
};

}  // namespace cefclient::browser
