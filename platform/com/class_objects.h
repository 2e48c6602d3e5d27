#pragma once
// The process's class object table, as activation requests from other processes see it
// (runtime internal).

#include <chrono>
#include <memory>

#include "platform/com/apartment.h"
#include "platform/com/com_ptr.h"

namespace platform::com {

struct ClassObjectForActivation {
  ComPtr<IUnknown> object;
  std::shared_ptr<Apartment> apartment;  // null: registered outside an apartment
};

// Takes a class object registered for CLSCTX_LOCAL_SERVER that is not suspended and, when
// single-use, not used yet; a single-use one counts as used from now on. While no class object
// for `clsid` is registered at all (the server is still starting) it waits up to `timeout`.
// CO_E_SERVER_EXEC_FAILURE when none is available.
HRESULT TakeClassObjectForActivation(REFCLSID clsid, std::chrono::milliseconds timeout,
                                     ClassObjectForActivation* result);

// Opens the connection to the client that started this process, once (see com.h).
void ServeStartingClient();

}  // namespace platform::com
