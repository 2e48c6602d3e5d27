/*
 * Keeps interface pointers under numeric cookies so that one thread can register an object and
 * another fetch it. Registration decides once whether the pointer may be handed out as it is; if
 * not, the object is exported on one end of an in-process channel, and a fetch from another thread
 * imports it on the other end as a proxy. The table holds a reference to each object until its
 * cookie is revoked.
 */
#include "platform/com/global_interface_table.h"

#include <sys/socket.h>

#include <map>
#include <mutex>
#include <thread>

#include "platform/com/channel.h"
#include "platform/com/object.h"

namespace platform::com {
namespace {

// Two ends of one socket inside this process: objects of an apartment are exported on one end
// and reach other threads as proxies of the other end, so their calls run in their apartment.
struct Loopback {
  std::shared_ptr<Channel> exporter;
  std::shared_ptr<Channel> importer;
};

Loopback* GetLoopback() {
  // Made once, by the first caller, and never freed. A failed socketpair is remembered too: later
  // calls return the same null without trying again.
  static Loopback* loopback = [] {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return static_cast<Loopback*>(nullptr);
    return new Loopback{Channel::Open(ends[0], 0), Channel::Open(ends[1], 0)};
  }();
  return loopback;
}

bool IsProxy(IUnknown* object) {
  ComPtr<IUnknown> manager;
  return SUCCEEDED(object->QueryInterface(kProxyManagerIid, manager.PutVoid()));
}

// Thread-safety: any thread; one mutex guards the entries.
class GlobalTable : public IGlobalInterfaceTable {
 public:
  using Interfaces = Implements<IGlobalInterfaceTable>;

  HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID riid, DWORD* cookie) override {
    if (!object || !cookie) return E_INVALIDARG;
    *cookie = 0;
    Entry entry;
    entry.iid = riid;
    entry.thread = std::this_thread::get_id();
    if (const HRESULT hr = object->QueryInterface(riid, entry.object.PutVoid()); FAILED(hr)) return hr;
    // A proxy may be called from anywhere, and so may an object made outside any apartment.
    entry.agile = !Apartment::Current() || IsProxy(object);
    if (!entry.agile) {
      Loopback* loopback = GetLoopback();
      if (!loopback) return E_OUTOFMEMORY;
      entry.reference = loopback->exporter->Export(entry.object.Get(), riid);
    }
    // Taken only now, so that QueryInterface and Export run without the mutex.
    std::lock_guard lock(mutex_);
    *cookie = nextCookie_++;
    entries_.emplace(*cookie, std::move(entry));
    return S_OK;
  }

  HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
    // Declared outside the locked block, so the object's reference is dropped after the mutex is
    // free; a destructor run by it may call this table again.
    Entry gone;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      gone = std::move(it->second);
      entries_.erase(it);
    }
    if (!gone.agile) GetLoopback()->exporter->ReleaseExportReferences(gone.reference.objectId, 1);
    return S_OK;
  }

  HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    Entry entry;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      // The copy holds its own reference, so a concurrent revoke can't destroy the object during
      // the calls below.
      entry = it->second;
    }
    if (entry.agile || entry.thread == std::this_thread::get_id())
      return entry.object->QueryInterface(riid, object);
    Loopback* loopback = GetLoopback();
    // Counts one more reference for this import; the one from registration stays with the entry
    // until the revoke gives it back.
    loopback->exporter->AddExportReference(entry.reference.objectId);
    ComPtr<IUnknown> proxy = loopback->importer->Import(entry.reference);
    if (!proxy) return E_NOINTERFACE;
    return proxy->QueryInterface(riid, object);
  }

 private:
  struct Entry {
    ComPtr<IUnknown> object;
    IID iid;
    std::thread::id thread;
    bool agile = true;
    WireReference reference{};
  };

  std::mutex mutex_;
  DWORD nextCookie_ = 1;
  std::map<DWORD, Entry> entries_;
};

}  // namespace

ComPtr<IGlobalInterfaceTable> GlobalInterfaceTable() {
  static auto* table = new ComPtr<IGlobalInterfaceTable>(MakeComObject<GlobalTable>());
  return *table;
}

}  // namespace platform::com
