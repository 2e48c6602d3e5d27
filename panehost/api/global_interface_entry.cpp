/*
 * Registers an interface under a cookie, trades that cookie for a pointer the calling thread may
 * use, and revokes it at the end. Only the cookie is stored. Each step asks Table() for the table
 * again, so an entry still works once the module is gone.
 */
#include "panehost/api/global_interface_entry.h"

#include "brimlowutils/error/exception_description.h"
#include "panehost/module/pane_host_module.h"
#include "platform/com/atl_exception.h"
#include "platform/com/com.h"

namespace panehost {
namespace {

// The module's table, or the standard table object when no module exists.
platform::com::ComPtr<IGlobalInterfaceTable> Table() {
  if (auto* module = PaneHostModule::Current()) {
    if (IGlobalInterfaceTable* table = module->GetGITPtr()) return platform::com::ComPtr<IGlobalInterfaceTable>(table);
  }
  // The standard table is one per process, so cookies registered through another pointer to it are
  // valid here.
  platform::com::ComPtr<IGlobalInterfaceTable> table;
  if (const HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                          IGlobalInterfaceTable::iid, table.PutVoid());
      FAILED(hr)) {
    throw ATL::CAtlException(hr);
  }
  return table;
}

}  // namespace

GlobalInterfaceEntry::GlobalInterfaceEntry(IUnknown* object, REFIID iid) {
  // When this throws, the destructor does not run, so no unset cookie is revoked.
  if (const HRESULT hr = Table()->RegisterInterfaceInGlobal(object, iid, &cookie_); FAILED(hr)) {
    throw ATL::CAtlException(hr);
  }
}

GlobalInterfaceEntry::~GlobalInterfaceEntry() {
  // Table() can throw, and an exception leaving a destructor would end the process.
  try {
    Table()->RevokeInterfaceFromGlobal(cookie_);
  } catch (...) {
    brimlowutils::LogException("Cannot revoke a handler from the global interface table", std::current_exception());
  }
}

void GlobalInterfaceEntry::Fetch(REFIID iid, void** object) const {
  if (const HRESULT hr = Table()->GetInterfaceFromGlobal(cookie_, iid, object); FAILED(hr)) {
    throw ATL::CAtlException(hr);
  }
}

}  // namespace panehost
