#include "panehost/api/cef_view.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <boost/log/trivial.hpp>

#include <nlohmann/json.hpp>

#include "brimlowutils/error/exception_description.h"
#include "panehost/api/cef_context.h"
#include "panehost/api/error_guard.h"
#include "panehost/api/exception_callback.h"
#include "panehost/api/global_interface_entry.h"
#include "panehost/api/native_operation_completed_handler.h"
#include "platform/com/atl_exception.h"
#include "platform/text_conversion.h"

namespace panehost {
namespace {

using brimlowutils::promise::Promise;
using libwebview::api::controller::ControlFlow;
using platform::com::ComPtr;

template <class I>
ComPtr<I> Hold(I* object) {
  return ComPtr<I>(object);
}

// The arguments are inserted into the page's dispatch script: anything but a JSON array could end
// the call early or never let it complete.
bool IsJsonArray(std::u16string_view text) {
  const std::string utf8 = platform::Utf16ToUtf8(text);
  const std::size_t start = utf8.find_first_not_of(" \t\r\n");
  return start != std::string::npos && utf8[start] == '[' && nlohmann::json::accept(utf8);
}

// How long the engine's UI thread, and with it every view of the server, waits for a host's
// navigation-starting answer.
constexpr std::chrono::seconds kNavigationStartingTimeout{2};

// Asks the host from a thread of its own, so that the UI thread can stop waiting: a handler that
// has not answered in time has its navigation cancelled, and its late answer goes nowhere.
HRESULT AskNavigationStarting(const std::shared_ptr<GlobalInterfaceEntry>& entry, std::u16string_view url) {
  auto answer = std::make_shared<std::promise<HRESULT>>();
  std::future<HRESULT> answered = answer->get_future();
  std::thread([entry, url = std::u16string(url), answer] {
    try {
      const auto target = entry->Get<ICefViewNavigationStartingEventHandler>();
      const platform::UniqueBstr text = platform::MakeBstr(url);
      answer->set_value(target->Invoke(text.get()));
    } catch (...) {
      // Logged here too: once the wait has ended, nobody reads the answer.
      brimlowutils::LogException("Asking a navigation-starting handler", std::current_exception());
      answer->set_exception(std::current_exception());
    }
  }).detach();
  if (answered.wait_for(kNavigationStartingTimeout) != std::future_status::ready) {
    BOOST_LOG_TRIVIAL(warning) << "A navigation-starting handler did not answer within "
                               << kNavigationStartingTimeout.count() << " s: the navigation is cancelled";
    return S_FALSE;
  }
  return answered.get();
}

}  // namespace

CefView::CefView(ComPtr<CefContext> context) : context_(std::move(context)) {}

void CefView::SetWebView(std::shared_ptr<libwebview::api::view::IWebView> webView, bool hasJsBinder) {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  webView_ = std::move(webView);
  hasJsBinder_ = hasJsBinder;
}

HRESULT CefView::SetBounds(tagRECT bounds) {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  // The engine would try to draw a rectangle of any size, at gigabytes for a large one: sides
  // beyond an 8K screen's are refused.
  constexpr std::int64_t kLargestSide = 8192;
  if (std::int64_t{bounds.right} - bounds.left > kLargestSide || std::int64_t{bounds.bottom} - bounds.top > kLargestSide) {
    return E_INVALIDARG;
  }
  return GuardedCall(ICefView::iid, [&] {
    webView_->SetBounds(RECT{bounds.left, bounds.top, bounds.right, bounds.bottom});
    return S_OK;
  });
}

HRESULT CefView::ResizeToFitParent() {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  return GuardedCall(ICefView::iid, [&] {
    webView_->ResizeToFitParent();
    return S_OK;
  });
}

HRESULT CefView::SetVisible(VARIANT_BOOL isVisible) {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  if (isVisible != VARIANT_TRUE && isVisible != VARIANT_FALSE) return E_INVALIDARG;
  return GuardedCall(ICefView::iid, [&] {
    webView_->SetVisible(isVisible != VARIANT_FALSE);
    return S_OK;
  });
}

HRESULT CefView::UpdateDpi() {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  return GuardedCall(ICefView::iid, [&] {
    webView_->UpdateDpi();
    return S_OK;
  });
}

HRESULT CefView::Navigate(BSTR url, ICefViewNavigateCompletedHandler* handler) {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  return GuardedCall(ICefView::iid, [&] {
    auto& controller = webView_->GetWebViewController();
    if (!handler) {
      controller.LoadURL(platform::BstrView(url));
      return S_OK;
    }
    const Promise<void> navigation = controller.Navigate(context_->Dispatcher(), platform::BstrView(url));
    navigation.Then([handler = Hold(handler)] { handler->Invoke(S_OK); });
    navigation.Catch(MakeExceptionCallback(handler));
    return S_OK;
  });
}

HRESULT CefView::CallJavascript(BSTR functionName, BSTR args, ICefViewCallJavascriptCompletedHandler* handler) {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  if (!handler) return E_POINTER;
  return GuardedCall(ICefView::iid, [&] {
    if (!IsJsonArray(platform::BstrView(args))) throw std::invalid_argument("The script arguments are no JSON array");
    const Promise<std::u16string> call = webView_->GetJsAppController().CallJavascript(
        context_->Dispatcher(), platform::BstrView(functionName), platform::BstrView(args));
    call.Then([handler = Hold(handler)](const std::u16string& result) {
      const platform::UniqueBstr text = platform::MakeBstr(result);
      // A result that cannot be allocated fails as ATL's out-of-memory exception maps: E_FAIL.
      if (!text) {
        handler->Invoke(E_FAIL, nullptr);
        return;
      }
      handler->Invoke(S_OK, text.get());
    });
    call.Catch(MakeExceptionCallback(handler));
    return S_OK;
  });
}

HRESULT CefView::BindNativeOperation(BSTR functionName, ICefViewNativeOperation* operation) {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  if (!operation) return E_POINTER;
  return GuardedCall(ICefView::iid, [&] {
    if (!hasJsBinder_) throw std::logic_error("The view has no Javascript binder: it was created without it");
    // An operation that asks for its caller is told the calling frame.
    const ComPtr<ICefViewNativeOperation> held = Hold(operation);
    ComPtr<ICefViewNativeOperationFromFrame> fromFrame;
    held.As(&fromFrame);  // stays null for an operation without it
    // The completion promises settle on the main thread, as every other completion does.
    auto call = [operation = held, fromFrame, dispatcher = context_->Dispatcher()](
                    std::u16string_view args, const libwebview::api::controller::ScriptCaller& caller) {
      auto promise = std::make_shared<CefViewNativeOperationCompletedHandler::ResultPromise>(dispatcher);
      const auto completion = platform::com::MakeComObject<CefViewNativeOperationCompletedHandler>(promise);
      const platform::UniqueBstr text = platform::MakeBstr(args);
      HRESULT hr = S_OK;
      if (fromFrame) {
        const platform::UniqueBstr origin = platform::MakeBstr(platform::Utf8ToUtf16(caller.origin));
        hr = fromFrame->InvokeFromFrame(text.get(), origin.get(), caller.mainFrame ? VARIANT_TRUE : VARIANT_FALSE,
                                        completion.Get());
      } else {
        hr = operation->Invoke(text.get(), completion.Get());
      }
      if (FAILED(hr)) throw ATL::CAtlException(hr);
      return Promise<std::u16string>(std::move(promise));
    };
    webView_->GetJsAppController().BindNativeOperation(
        context_->Dispatcher(), platform::BstrView(functionName),
        libwebview::api::controller::IJsAppController::TextOperationFromFrame(std::move(call)));
    return S_OK;
  });
}

HRESULT CefView::add_BrowserDestroyed(ICefViewBrowserDestroyedEventHandler* handler) {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  if (!handler) return E_POINTER;
  return GuardedCall(ICefView::iid, [&] {
    // No error continuation: a failed promise releases the handler uncalled.
    webView_->OnBrowserDestroyed(context_->Dispatcher()).Then([handler = Hold(handler)] { handler->Invoke(); });
    return S_OK;
  });
}

HRESULT CefView::add_NavigationStarting(ICefViewNavigationStartingEventHandler* handler) {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  if (!handler) return E_POINTER;
  return GuardedCall(ICefView::iid, [&] {
    auto entry = std::make_shared<GlobalInterfaceEntry>(handler, ICefViewNavigationStartingEventHandler::iid);
    // Engine UI thread, while the engine waits for the answer.
    auto slot = [entry](const std::u16string_view& url) {
      const HRESULT hr = AskNavigationStarting(entry, url);
      if (FAILED(hr)) throw ATL::CAtlException(hr);
      return hr == S_OK ? ControlFlow::Continue : ControlFlow::Stop;
    };
    navigationStarting_.Disconnect();
    navigationStarting_ = webView_->GetWebViewController().AddNavigationStartingHandler(std::move(slot));
    return S_OK;
  });
}

HRESULT CefView::add_NavigationCompleted(ICefViewNavigationCompletedEventHandler* handler) {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  if (!handler) return E_POINTER;
  return GuardedCall(ICefView::iid, [&] {
    auto entry = std::make_shared<GlobalInterfaceEntry>(handler, ICefViewNavigationCompletedEventHandler::iid);
    // Engine UI thread.
    auto slot = [entry](const bool& success) {
      const auto target = entry->Get<ICefViewNavigationCompletedEventHandler>();
      if (const HRESULT hr = target->Invoke(success ? VARIANT_TRUE : VARIANT_FALSE); FAILED(hr)) {
        throw ATL::CAtlException(hr);
      }
    };
    navigationCompleted_.Disconnect();
    navigationCompleted_ = webView_->GetWebViewController().AddNavigationCompletedHandler(std::move(slot));
    return S_OK;
  });
}

}  // namespace panehost
