/*
 * Turns the host's capability bits into web view options and creates views in two stages.
 * CreateView checks its arguments and starts the browser's creation without waiting for it; the
 * promise's continuation then attaches the web view to the CefView and hands that to the host's
 * handler. Initialize has to run first, because it makes the web view context that CreateView
 * uses.
 */
#include "panehost/api/cef_context.h"

#include <cstdint>

#include "cefsetup/webview/hybrid_app_web_view_context.h"
#include "cefwindows/shell/page_shell_factory.h"
#include "panehost/api/cef_view.h"
#include "panehost/api/error_guard.h"
#include "panehost/api/exception_callback.h"
#include "platform/com/atl_exception.h"

namespace panehost {

using libwebview::api::view::ContextMenuMode;
using libwebview::api::view::WebViewOptions;

WebViewOptions WebViewOptionsFromCapabilities(int capabilities) {
  WebViewOptions options;
  if ((capabilities & CEF_VIEW_CAPABILITY_SHOW_CONTEXT_MENUS) == 0) {
    options.contextMenuMode = ContextMenuMode::NoMenus;
  } else if ((capabilities & CEF_VIEW_CAPABILITY_SHOW_WEB_SPECIFIC_CONTEXT_MENUS) != 0) {
    options.contextMenuMode = ContextMenuMode::AllMenus;
  } else {
    options.contextMenuMode = ContextMenuMode::EditMenusOnly;
  }
  // This bit is inverted, the next one is not: capabilities of 0 give no menus, plain navigation
  // on and no Javascript binder.
  options.plainNavigation = (capabilities & CEF_VIEW_CAPABILITY_APP_NAVIGATION_MODE) == 0;
  options.enableJsBinder = (capabilities & CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER) != 0;
  return options;
}

CefContext::CefContext() = default;

void CefContext::Initialize(CacheLocation cache) {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  cache_ = std::move(cache);
  webViewContext_ = std::make_shared<cefsetup::webview::HybridAppWebViewContext>(
      taskManager_.GetDispatcher(), [](const WebViewOptions&) { return cefwindows::shell::CreatePageShell(); },
      cache_.subdirName);
}

std::weak_ptr<brimlowutils::concurrency::IDispatcher> CefContext::Dispatcher() { return taskManager_.GetDispatcher(); }

HRESULT CefContext::CreateView(OLE_HANDLE hWndParent, CefViewOptions viewOpts, VARIANT_BOOL foregroundMode,
                               ICefContextCreateViewCompletedHandler* handler) {
  DCHECK_CALLED_ON_VALID_THREAD(mainThread_);
  // VARIANT_TRUE is -1, so a host passing 1 for true is refused.
  if (foregroundMode != VARIANT_TRUE && foregroundMode != VARIANT_FALSE) return E_INVALIDARG;
  if (!handler) return E_POINTER;
  return GuardedCall(ICefContext::iid, [&] {
    // The view holds a reference to this context, so the context outlives a creation still in
    // progress.
    auto view = platform::com::MakeComObject<CefView>(platform::com::ComPtr<CefContext>(this));
    platform::com::ComPtr<ICefView> viewInterface;
    if (const HRESULT hr = view.As(&viewInterface); FAILED(hr)) throw ATL::CAtlException(hr);
    const WebViewOptions options = WebViewOptionsFromCapabilities(viewOpts.capabilities);
    // Accepted and passed on; the views of this program do not act on it.
    const auto mode = foregroundMode == VARIANT_TRUE ? libwebview::api::context::LaunchMode::Foreground
                                                     : libwebview::api::context::LaunchMode::Default;
    const HWND parent = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(hWndParent));
    const auto creation = webViewContext_->CreateWebView(Dispatcher(), parent, options, mode);
    // The captured pointers keep the view and the handler alive until the browser exists. The web
    // view is attached before Invoke, so the host can use the view as soon as it is told.
    creation.Then([view, viewInterface, handler = platform::com::ComPtr<ICefContextCreateViewCompletedHandler>(handler),
                   hasJsBinder = options.enableJsBinder](std::shared_ptr<libwebview::api::view::IWebView> webView) {
      view->SetWebView(std::move(webView), hasJsBinder);
      handler->Invoke(S_OK, viewInterface.Get());
    });
    // S_OK below only says that creation was started; a rejection reaches the same handler later.
    creation.Catch(MakeExceptionCallback(handler));
    return S_OK;
  });
}

}  // namespace panehost
