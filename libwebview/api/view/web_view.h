#pragma once
// One embedded browser inside a host window: placement, visibility and its end.

#include <memory>

#include "brimlowutils/concurrency/dispatcher.h"
#include "brimlowutils/promise/promise.h"
#include "libwebview/api/controller/js_app_controller.h"
#include "platform/types.h"

namespace libwebview::api::view {

class IWebView {
 public:
  // Releasing a view whose browser is still open closes that browser.
  virtual ~IWebView() = default;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetBounds(const RECT& bounds) = 0;
  // Sizes the browser to the parent window's client area.
  virtual void ResizeToFitParent() = 0;
  virtual void UpdateDpi() = 0;
  // Resolved on `dispatcher` once the browser is gone (at once when it already is).
  virtual brimlowutils::promise::Promise<void> OnBrowserDestroyed(
      std::weak_ptr<brimlowutils::concurrency::IDispatcher> dispatcher) const = 0;
  virtual controller::IWebViewController& GetWebViewController() = 0;
  virtual controller::IJsAppController& GetJsAppController() = 0;
};

}  // namespace libwebview::api::view
