/*
 * Settles a script call's promise with the host's answer, sending a failure code and an exception
 * during resolving through the same rejection.
 */
#include "panehost/api/native_operation_completed_handler.h"

#include "brimlowutils/error/hresult_error.h"

namespace panehost {

CefViewNativeOperationCompletedHandler::CefViewNativeOperationCompletedHandler(std::shared_ptr<ResultPromise> promise)
    : promise_(std::move(promise)) {}

HRESULT CefViewNativeOperationCompletedHandler::Invoke(HRESULT errorCode, BSTR result) {
  try {
    // Only negative codes fail: S_FALSE, which is 1, still resolves.
    if (FAILED(errorCode)) brimlowutils::ThrowHResult(errorCode, "CefView: native call failed");
    promise_->Resolve(std::u16string(platform::BstrView(result)));
  } catch (...) {
    promise_->Reject(std::current_exception());
  }
  return S_OK;
}

}  // namespace panehost
