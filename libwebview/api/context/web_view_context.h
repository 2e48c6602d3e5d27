#pragma once
// The factory of web views.

#include <memory>

#include "brimlowutils/concurrency/dispatcher.h"
#include "brimlowutils/promise/promise.h"
#include "libwebview/api/view/web_view.h"
#include "libwebview/api/view/web_view_options.h"
#include "platform/message_loop.h"

namespace libwebview::api::context {

// 1 for a view the host calls foreground; passed along, not used by the views of this program.
enum class LaunchMode : int {
  Default = 0,
  Foreground = 1,
};

class IWebViewContext {
 public:
  virtual ~IWebViewContext() = default;
  // Resolved on `dispatcher` once the browser exists and the options are applied; failures reject.
  virtual brimlowutils::promise::Promise<std::shared_ptr<view::IWebView>> CreateWebView(
      std::weak_ptr<brimlowutils::concurrency::IDispatcher> dispatcher, HWND parent, const view::WebViewOptions& options,
      LaunchMode mode) = 0;
};

}  // namespace libwebview::api::context
