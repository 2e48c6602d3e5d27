#pragma once
// One interface registered in the process's Global Interface Table for as long as the entry
// lives, so another thread can fetch a pointer it may call. Registered on the thread that owns the
// interface (the main thread); Get and destruction from any thread. Failures throw
// ATL::CAtlException with the table's code.

#include "platform/com/com_ptr.h"
#include "platform/com/global_interface_table.h"

namespace panehost {

class GlobalInterfaceEntry {
 public:
  GlobalInterfaceEntry(IUnknown* object, REFIID iid);
  ~GlobalInterfaceEntry();
  GlobalInterfaceEntry(const GlobalInterfaceEntry&) = delete;
  GlobalInterfaceEntry& operator=(const GlobalInterfaceEntry&) = delete;

  template <class I>
  platform::com::ComPtr<I> Get() const {
    platform::com::ComPtr<I> object;
    Fetch(I::iid, object.PutVoid());
    return object;
  }

 private:
  void Fetch(REFIID iid, void** object) const;

  DWORD cookie_ = 0;
};

}  // namespace panehost
