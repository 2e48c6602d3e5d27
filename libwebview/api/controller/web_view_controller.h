#pragma once
// Navigation of one web view and its events. The handlers are called on the engine's UI thread,
// so they must be safe to call there.

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "brimlowutils/concurrency/dispatcher.h"
#include "brimlowutils/promise/promise.h"
#include "libwebview/api/controller/control_flow.h"
#include "signals/connection.h"

namespace libwebview::api::controller {

class IWebViewController {
 public:
  using NavigationStartingHandler = std::function<ControlFlow(const std::u16string_view& url)>;
  using NavigationCompletedHandler = std::function<void(const bool& success)>;

  virtual ~IWebViewController() = default;
  // Navigates without a result. A URL the engine would not load (empty, a script URL, longer than
  // it takes) throws std::invalid_argument.
  virtual void LoadURL(std::u16string_view url) = 0;
  // Settled by the first load end (resolved) or load error (rejected with the engine's error).
  virtual brimlowutils::promise::Promise<void> Navigate(std::weak_ptr<brimlowutils::concurrency::IDispatcher> dispatcher,
                                                        std::u16string_view url) = 0;
  // Shows the document given as bytes; one too large for the engine's URLs throws std::invalid_argument.
  virtual void LoadHtml(std::span<const unsigned char> html) = 0;
  // Any non-zero answer of the handlers cancels a main-frame navigation. The caller disconnects.
  virtual signals::connection AddNavigationStartingHandler(NavigationStartingHandler handler) = 0;
  virtual signals::connection AddNavigationCompletedHandler(NavigationCompletedHandler handler) = 0;
};

}  // namespace libwebview::api::controller
