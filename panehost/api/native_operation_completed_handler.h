#pragma once
// The completion object the server hands a host's native operation: its Invoke settles the promise
// of one script call. A failure code rejects it ("CefView: native call failed" and the code), any
// other code resolves it with the result text (null: empty). Released uncalled, it leaves the
// promise pending. Called on the main thread (the apartment's); returns S_OK in every case.

#include <memory>
#include <string>

#include "PaneHost.h"
#include "brimlowutils/promise/promise_object.h"
#include "panehost/module/pane_host_module.h"

namespace panehost {

class CefViewNativeOperationCompletedHandler : public ICefViewNativeOperationCompletedHandler {
 public:
  using Interfaces = platform::com::Implements<ICefViewNativeOperationCompletedHandler>;
  using ResultPromise = brimlowutils::promise::PromiseObject<std::u16string>;

  explicit CefViewNativeOperationCompletedHandler(std::shared_ptr<ResultPromise> promise);

  HRESULT Invoke(HRESULT errorCode, BSTR result) override;

 private:
  ModuleLock lock_;
  const std::shared_ptr<ResultPromise> promise_;
};

}  // namespace panehost
