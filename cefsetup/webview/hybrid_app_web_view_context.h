#pragma once
// The program's web view context: the engine context (in memory, or a named disk cache) with the
// user's stored proxy choice, and the view factory over it. The engine context is a base placed
// before the factory, so it is made before the factory that points to it and destroyed after;
// destroying the context shuts the engine down. Made and used on the main thread, always through
// std::make_shared. The engine does not start here but with the first view.

#include <memory>
#include <optional>
#include <string>

#include "cefsetup/bootstrap/hybrid_app_cef_context.h"
#include "cefsetup/webview/cef_context_source_wrapper.h"

namespace cefsetup::webview {
namespace detail {

class BaseHybridAppWebViewContext {
 protected:
  // No sub-folder name: an in-memory cache.
  explicit BaseHybridAppWebViewContext(const std::optional<std::u16string>& cacheSubdirName);

  bootstrap::HybridAppCefContext cefContext_;
};

}  // namespace detail

class HybridAppWebViewContext : public detail::BaseHybridAppWebViewContext, public CefContextSourceWrapper {
 public:
  HybridAppWebViewContext(std::shared_ptr<brimlowutils::concurrency::IDispatcher> dispatcher, ShellFactory shellFactory,
                          const std::optional<std::u16string>& cacheSubdirName);
};

}  // namespace cefsetup::webview
