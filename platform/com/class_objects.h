#pragma once
// The process's class object table, as activation requests from other processes see it
// (runtime internal).

#include <chrono>
#include <functional>
#include <memory>

#include "platform/com/apartment.h"
#include "platform/com/com_ptr.h"

namespace platform::com {

struct ClassObjectForActivation {
  ComPtr<IUnknown> object;
  std::shared_ptr<Apartment> apartment;  // null: registered outside an apartment
};

// Hands `serve` a class object registered for CLSCTX_LOCAL_SERVER that is not suspended and,
// when single-use, not used yet; a single-use one counts as used from then on. While no class
// object for `clsid` is registered at all (the server is still starting) the request waits up to
// `timeout`; then, or when none can become available, `serve` gets CO_E_SERVER_EXEC_FAILURE.
// Waiting requests hold no thread: one runtime thread hands out class objects as they become
// available and calls `serve` there, so `serve` must not wait for another activation.
using ServeActivation = std::function<void(HRESULT, ClassObjectForActivation)>;
void TakeClassObjectForActivation(REFCLSID clsid, std::chrono::milliseconds timeout,
                                  ServeActivation serve);

// Opens the connection to the client that started this process, once (see com.h).
void ServeStartingClient();

}  // namespace platform::com
