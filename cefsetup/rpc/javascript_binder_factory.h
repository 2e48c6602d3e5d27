#pragma once
// Makes the Javascript binder of a browser (the routing browser-window delegate does, for its own
// browser and router).

#include <memory>

#include "brimlowutils/concurrency/dispatcher.h"
#include "cefsetup/rpc/javascript_binder.h"

namespace cefsetup::rpc {

class IJavascriptBinderFactory {
 public:
  virtual ~IJavascriptBinderFactory() = default;
  // A new binder whose native operations run on `dispatcher`, connected to its browser.
  virtual std::shared_ptr<IJavascriptBinder> CreateJavascriptBinder(
      std::shared_ptr<brimlowutils::concurrency::IDispatcher> dispatcher) = 0;
};

}  // namespace cefsetup::rpc
