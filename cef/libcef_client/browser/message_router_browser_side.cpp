/*
 * Carries queries from page script to native handlers and their answers back. A query message is
 * checked, given an id and offered to the handlers; when one takes it, an entry in pending_ ties
 * the router's id to the page's context and request ids and to a callback. An answer goes from the
 * callback through a posted task to SendSuccess or SendFailure, which looks the entry up and sends
 * to its frame. Cancelling removes entries and detaches their callbacks. Router, entry and
 * callback hold each other until then, so each way of ending a query must detach.
 */
#include "cef/libcef_client/browser/message_router_browser_side.h"

#include <boost/log/trivial.hpp>

#include "cef/engine/cef_closure_task.h"
#include "cef/engine/cef_helpers.h"

namespace cefclient::browser {
namespace {

constexpr int kCanceledCode = -1;
constexpr char16_t kCanceledMessage[] = u"The query has been canceled";

void PostToUi(std::function<void()> fn) { CefPostTask(TID_UI, CefCreateClosureTask(std::move(fn))); }

// The next id of a counter that skips 0.
std::uint64_t NextQueryId(std::uint64_t& generator) {
  // After 18446744073709551615 the first increment wraps to 0 and the second makes it 1. A new
  // generator also starts with 1.
  if (++generator == 0) ++generator;
  return generator;
}

// Whether the message's arguments are exactly of these types; VTYPE_INVALID takes any value. A
// page's script can send anything under the router's names, so nothing is read before this holds.
bool HasArguments(const CefProcessMessage& message, std::initializer_list<cef_value_type_t> types) {
  const CefRefPtr<CefListValue> args = message.GetArgumentList();
  // The count must match exactly. For a cancel message, which has two integers, three integers
  // fail here, and an integer followed by a string fails in the loop at i = 1.
  if (args->GetSize() != types.size()) return false;
  std::size_t i = 0;
  for (const cef_value_type_t type : types) {
    if (type != VTYPE_INVALID && args->GetType(i) != type) return false;
    ++i;
  }
  return true;
}

void LogMalformed(const CefProcessMessage& message, const char* why) {
  BOOST_LOG_TRIVIAL(warning) << "Message router: dropped a malformed \"" << message.GetName().ToString()
                             << "\" from the page: " << why;
}

void LogNullHandler() {
  BOOST_LOG_TRIVIAL(fatal) << "[cef/libcef_client/browser/MessageRouterBrowserSide] Check failed: handler. ";
}

}  // namespace

// Ties a handler's answers to one query. Detached (router null) once the query ended: answers
// are dropped from then on. The router pointer is used on TID_UI only.
class CMessageRouterBrowserSide::CCallbackImpl final : public IMessageRouterBrowserSide::Callback {
 public:
  CCallbackImpl(CefRefPtr<CMessageRouterBrowserSide> router, int browserId, std::uint64_t queryId, bool persistent)
      : router_(std::move(router)), browserId_(browserId), queryId_(queryId), persistent_(persistent) {}

  void Success(CefRefPtr<CefValue> response) override {
    Answer([response](CMessageRouterBrowserSide& router, int browserId, std::uint64_t queryId) {
      router.SendSuccess(browserId, queryId, response);
    }, !persistent_);  // a second Success does nothing
  }

  // Ends the query even when it is persistent: the entry is removed and the callback detached, so
  // nothing can follow a failure.
  void Failure(int errorCode, const CefString& errorMessage) override {
    Answer([errorCode, errorMessage](CMessageRouterBrowserSide& router, int browserId, std::uint64_t queryId) {
      router.SendFailure(browserId, queryId, errorCode, errorMessage);
    }, true);
  }

  void Detach() {
    CEF_REQUIRE_UI_THREAD();
    // Dropping this reference breaks the cycle of router, pending entry and callback; a handler
    // may keep the callback object longer without holding the router.
    router_ = nullptr;
  }

 private:
  // Sends the answer from a UI-thread task of its own, also when called there: the task that
  // brings an answer from another thread is that task, so it crosses threads once.
  void Answer(std::function<void(CMessageRouterBrowserSide&, int, std::uint64_t)> send, bool ends) {
    // The captured self keeps the callback alive until the task runs. Posting also matters when a
    // handler answers from inside OnQuery: the entry is added to pending_ only after OnQuery
    // returns, and an immediate answer would not find it.
    PostToUi([self = CefRefPtr<CCallbackImpl>(this), send = std::move(send), ends] {
      if (!self->router_) return;  // the query ended meanwhile
      send(*self->router_, self->browserId_, self->queryId_);
      if (ends) self->Detach();
    });
  }

  CefRefPtr<CMessageRouterBrowserSide> router_;
  const int browserId_;
  const std::uint64_t queryId_;
  const bool persistent_;
  IMPLEMENT_REFCOUNTING(CCallbackImpl);
};

// The message names are derived from the configured function names, so the renderer must use the
// same configuration for its messages to be recognized.
CMessageRouterBrowserSide::CMessageRouterBrowserSide(const CMessageRouterConfig& config)
    : queryMessageName_(MessageName(config.queryFunction)),
      cancelMessageName_(MessageName(config.cancelFunction)),
      callbackResultMessageName_(MessageName(config.callbackResultFunction)) {}

void CMessageRouterBrowserSide::OnBeforeClose(CefRefPtr<CefBrowser> browser) { PageGone(browser, false); }

void CMessageRouterBrowserSide::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) { PageGone(browser, false); }

void CMessageRouterBrowserSide::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  if (frame->IsMain()) PageGone(browser, true);
}

void CMessageRouterBrowserSide::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  CEF_REQUIRE_UI_THREAD();
  if (frame->IsMain()) ForEachHandler([&](Handler& handler) { handler.OnPageLoaded(browser, true); });
}

void CMessageRouterBrowserSide::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  CEF_REQUIRE_UI_THREAD();
  if (frame->IsMain()) ForEachHandler([&](Handler& handler) { handler.OnPageLoaded(browser, false); });
}

void CMessageRouterBrowserSide::PageGone(CefRefPtr<CefBrowser> browser, bool navigating) {
  CEF_REQUIRE_UI_THREAD();
  // No answer is sent, as the page that asked is going away. Cancelling comes first, so by the
  // time OnPageGone runs, the handlers have heard of each cancelled query.
  CancelPendingFor(browser, nullptr, false);
  ForEachHandler([&](Handler& handler) { handler.OnPageGone(browser, navigating); });
}

void CMessageRouterBrowserSide::ForEachHandler(const std::function<void(Handler&)>& fn) {
  // Walks a copy, since erasing from the live set inside a callback could invalidate the
  // iteration. The test against the live set skips a handler that an earlier one removed; one
  // added during the walk is not called this time.
  const std::set<Handler*> handlers = handlers_;
  for (Handler* handler : handlers) {
    if (handlers_.contains(handler)) fn(*handler);
  }
}

bool CMessageRouterBrowserSide::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                         CefProcessId, CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  const CefString name = message->GetName();
  if (name == queryMessageName_) {
    if (!HasArguments(*message, {VTYPE_INT, VTYPE_INT, VTYPE_STRING, VTYPE_LIST, VTYPE_BOOL})) {
      LogMalformed(*message, "expected context id, request id, name, argument list and persistence");
    } else if (message->GetArgumentList()->GetString(2).empty()) {
      LogMalformed(*message, "the function name is empty");
    } else {
      OnQueryMessage(browser, frame, message->GetArgumentList());
    }
  } else if (name == cancelMessageName_) {
    if (HasArguments(*message, {VTYPE_INT, VTYPE_INT})) {
      OnCancelMessage(browser, frame, message->GetArgumentList());
    } else {
      LogMalformed(*message, "expected context id and request id");
    }
  } else if (name == callbackResultMessageName_) {
    if (HasArguments(*message, {VTYPE_INT, VTYPE_STRING, VTYPE_BOOL, VTYPE_INVALID})) {
      OnCallbackResultMessage(browser, frame, message->GetArgumentList());
    } else {
      LogMalformed(*message, "expected call id, text, success and value");
    }
  } else {
    // Not a router message, so the caller may offer it elsewhere. A malformed router message still
    // returns true: it is dropped, not passed on.
    return false;
  }
  return true;
}

void CMessageRouterBrowserSide::OnQueryMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                               CefRefPtr<CefListValue> args) {
  const int contextId = args->GetInt(0);
  const int requestId = args->GetInt(1);
  const CefString name = args->GetString(2);
  const CefRefPtr<CefListValue> callArgs = args->GetList(3);
  const bool persistent = args->GetBool(4);
  if (handlers_.empty()) {
    SendAnswer(frame, contextId, requestId, kCanceledCode, kCanceledMessage);
    return;
  }
  // The page supplies its context and request ids, and two pages can use the same ones; the
  // router's own id keeps their entries apart.
  const std::uint64_t queryId = NextQueryId(queryIdGenerator_);
  CefRefPtr<CCallbackImpl> callback = new CCallbackImpl(this, browser->GetIdentifier(), queryId, persistent);
  const std::set<Handler*> handlers = handlers_;  // a handler may add or remove handlers
  // The set is ordered by pointer, not by the order of AddHandler, so which of two handlers is
  // asked first must not matter.
  for (Handler* handler : handlers) {
    if (!handler->OnQuery(browser, frame, queryId, name, callArgs, persistent, callback.get())) continue;
    pending_.Add(browser->GetIdentifier(), queryId,
                 std::make_shared<QueryInfo>(QueryInfo{browser, frame, contextId, requestId, persistent, callback, handler}));
    return;
  }
  // Nobody took the query. Detaching disarms a callback that some handler kept, so the failure
  // below is the only answer.
  callback->Detach();
  SendAnswer(frame, contextId, requestId, kCanceledCode, kCanceledMessage);
}

// A frame cancels only its own queries, whatever context id it names.
void CMessageRouterBrowserSide::OnCancelMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                CefRefPtr<CefListValue> args) {
  const int contextId = args->GetInt(0);
  const int requestId = args->GetInt(1);
  const std::int64_t frameId = frame->GetIdentifier();
  pending_.FindAll(browser->GetIdentifier(), [&](int, std::uint64_t queryId, const auto& info, bool* remove) {
    // Request id 0 stands for all queries of the context. With context 3 and request 0, each query
    // of context 3 in this frame is cancelled; with request 7 only the first match is, as the
    // visitor then returns false and the walk stops.
    if (info->frame->GetIdentifier() != frameId || info->contextId != contextId ||
        (requestId != 0 && info->requestId != requestId)) {
      return true;
    }
    *remove = true;
    // An answer the handler gives from within OnQueryCanceled is only posted, so its task finds
    // the callback detached and drops it.
    info->handler->OnQueryCanceled(info->browser, info->frame, queryId);
    info->callback->Detach();
    return requestId == 0;
  });
}

void CMessageRouterBrowserSide::OnCallbackResultMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                        CefRefPtr<CefListValue> args) {
  const std::int64_t callId = args->GetInt(0);
  const CefString text = args->GetString(1);
  const bool success = args->GetBool(2);
  const CefRefPtr<CefValue> value = args->GetValue(3);
  const std::set<Handler*> handlers = handlers_;
  for (Handler* handler : handlers) {
    // The first handler that recognizes the call id ends the search; a result nobody recognizes is
    // dropped without a log entry.
    if (handler->OnCallbackResult(browser, frame, callId, text, success, value)) return;
  }
}

void CMessageRouterBrowserSide::AddHandler(Handler* handler) {
  CEF_REQUIRE_UI_THREAD();
  if (!handler) {
    LogNullHandler();
    return;
  }
  // Adding a handler twice has no effect, so one RemoveHandler is enough.
  handlers_.insert(handler);
}

void CMessageRouterBrowserSide::RemoveHandler(Handler* handler) {
  CEF_REQUIRE_UI_THREAD();
  if (!handler) {
    LogNullHandler();
    return;
  }
  // Calls OnQueryCanceled on the handler being removed, so it must still be alive here. For a
  // handler that was not registered nothing is cancelled.
  if (handlers_.erase(handler) != 0) CancelPendingFor(nullptr, handler, true);
}

void CMessageRouterBrowserSide::CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) {
  CancelPendingFor(browser, handler, true);
}

std::size_t CMessageRouterBrowserSide::GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) {
  CEF_REQUIRE_UI_THREAD();
  if (!handler) return browser ? pending_.size(browser->GetIdentifier()) : pending_.size();
  std::size_t count = 0;
  const QueryMap::Visitor visitor = [&](int, std::uint64_t, const auto& info, bool*) {
    if (info->handler == handler) ++count;
    return true;
  };
  if (browser) {
    pending_.FindAll(browser->GetIdentifier(), visitor);
  } else {
    pending_.FindAll(visitor);
  }
  return count;
}

void CMessageRouterBrowserSide::CancelPendingFor(CefRefPtr<CefBrowser> browser, Handler* handler, bool notifyRenderer) {
  if (!CefCurrentlyOn(TID_UI)) {
    // Runs the same call again on the UI thread. The task holds references to the router and the
    // browser; the handler stays a plain pointer, which is only compared with those in the
    // entries.
    PostToUi([self = CefRefPtr<CMessageRouterBrowserSide>(this), browser, handler, notifyRenderer] {
      self->CancelPendingFor(browser, handler, notifyRenderer);
    });
    return;
  }
  if (pending_.size() == 0) return;
  const QueryMap::Visitor visitor = [&](int, std::uint64_t queryId, const auto& info, bool* remove) {
    if (handler && info->handler != handler) return true;
    *remove = true;
    if (notifyRenderer) SendAnswer(info->frame, info->contextId, info->requestId, kCanceledCode, kCanceledMessage);
    info->handler->OnQueryCanceled(info->browser, info->frame, queryId);
    info->callback->Detach();
    return true;
  };
  if (browser) {
    pending_.FindAll(browser->GetIdentifier(), visitor);
  } else {
    pending_.FindAll(visitor);
  }
}

std::shared_ptr<CMessageRouterBrowserSide::QueryInfo> CMessageRouterBrowserSide::GetQueryInfo(int browserId,
                                                                                             std::uint64_t queryId,
                                                                                             bool alwaysRemove) {
  std::shared_ptr<QueryInfo> found;
  // Even when the entry leaves the map, the caller can go on using it, because found shares its
  // ownership.
  pending_.Find(browserId, queryId, [&](int, std::uint64_t, const auto& info, bool* remove) {
    found = info;
    *remove = alwaysRemove || !info->persistent;
    return true;
  });
  return found;
}

void CMessageRouterBrowserSide::SendSuccess(int browserId, std::uint64_t queryId, CefRefPtr<CefValue> response) {
  CEF_REQUIRE_UI_THREAD();
  // A persistent query stays in the map, so the next Success finds it again; an unknown id gives
  // null and nothing is sent.
  if (const auto info = GetQueryInfo(browserId, queryId, false)) {
    SendAnswer(info->frame, info->contextId, info->requestId, response);
  }
}

void CMessageRouterBrowserSide::SendFailure(int browserId, std::uint64_t queryId, int errorCode,
                                            const CefString& errorMessage) {
  CEF_REQUIRE_UI_THREAD();
  if (const auto info = GetQueryInfo(browserId, queryId, true)) {
    SendAnswer(info->frame, info->contextId, info->requestId, errorCode, errorMessage);
  }
}

void CMessageRouterBrowserSide::SendAnswer(CefRefPtr<CefFrame> frame, int contextId, int requestId,
                                           CefRefPtr<CefValue> response) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(queryMessageName_);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetInt(0, contextId);
  args->SetInt(1, requestId);
  // Slot 2 tells the receiver how to read the rest: after true comes the value in slot 3, after
  // false the error code in slot 3 and the text in slot 4.
  args->SetBool(2, true);
  // A handler may answer with null; a new CefValue then takes the place of the response.
  args->SetValue(3, response ? response : CefValue::Create());
  frame->SendProcessMessage(PID_RENDERER, message);
}

void CMessageRouterBrowserSide::SendAnswer(CefRefPtr<CefFrame> frame, int contextId, int requestId, int errorCode,
                                           const CefString& errorMessage) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(queryMessageName_);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetInt(0, contextId);
  args->SetInt(1, requestId);
  args->SetBool(2, false);
  // For a cancelled query with context 3 and request 7 the arguments are 3, 7, false, -1 and the
  // cancellation text.
  args->SetInt(3, errorCode);
  args->SetString(4, errorMessage);
  frame->SendProcessMessage(PID_RENDERER, message);
}

}  // namespace cefclient::browser
