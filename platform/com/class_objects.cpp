// The class object table, the server process count and activation.

#include "platform/com/class_objects.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/global_interface_table.h"

namespace platform::com {

ComPtr<IGlobalInterfaceTable> GlobalInterfaceTable();  // global_interface_table.cpp
HRESULT ActivateLocalServer(REFCLSID clsid, REFIID riid, void** object);  // local_server.cpp

namespace {

struct ClassEntry {
  DWORD cookie;
  CLSID clsid;
  ComPtr<IUnknown> object;
  DWORD context;
  DWORD flags;
  std::shared_ptr<Apartment> apartment;
  bool suspended;
  bool used = false;
};

using Clock = std::chrono::steady_clock;

struct PendingActivation {
  CLSID clsid;
  Clock::time_point deadline;
  platform::com::ServeActivation serve;
};

struct ClassTable {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ClassEntry> entries;
  DWORD nextCookie = 1;
  bool shuttingDown = false;  // the server process count went to zero
  std::vector<PendingActivation> pending;  // in arrival order
  bool activationThreadStarted = false;
};

ClassTable& Table() {
  static auto* table = new ClassTable;  // never destroyed: reader threads may outlive main
  return *table;
}

std::atomic<ULONG> serverProcessCount{0};

}  // namespace

namespace {

enum class Availability { kAvailable, kWait, kNone };

// With the table's mutex held: whether a class object for `clsid` can serve an activation now
// (then `*found` is it), may later, or never. A server that is starting has not registered or
// resumed its class objects yet; one whose count went to zero is going away.
Availability FindForActivation(ClassTable& table, REFCLSID clsid, ClassEntry** found) {
  bool registered = false, waiting = false;
  for (ClassEntry& e : table.entries) {
    if (e.clsid != clsid || !(e.context & CLSCTX_LOCAL_SERVER)) continue;
    registered = true;
    if (e.suspended) {
      waiting = waiting || !table.shuttingDown;
      continue;
    }
    if ((e.flags & REGCLS_MULTIPLEUSE) || !e.used) {
      *found = &e;
      return Availability::kAvailable;
    }
  }
  return !registered || waiting ? Availability::kWait : Availability::kNone;
}

// The activation thread, for the rest of the process: answers each waiting request once its
// class object is available or its time is up, in arrival order among those ready together.
void ServeActivations() {
  ClassTable& table = Table();
  std::unique_lock lock(table.mutex);
  for (;;) {
    std::vector<std::function<void()>> ready;
    auto next = Clock::time_point::max();
    const auto now = Clock::now();
    for (auto it = table.pending.begin(); it != table.pending.end();) {
      ClassEntry* found = nullptr;
      const Availability availability = FindForActivation(table, it->clsid, &found);
      if (availability == Availability::kWait && now < it->deadline) {
        next = std::min(next, it->deadline);
        ++it;
        continue;
      }
      ClassObjectForActivation result;
      HRESULT hr = CO_E_SERVER_EXEC_FAILURE;
      if (found) {
        found->used = true;
        result = {found->object, found->apartment};
        hr = S_OK;
      }
      ready.push_back([serve = std::move(it->serve), hr, result] { serve(hr, result); });
      it = table.pending.erase(it);
    }
    if (ready.empty()) {
      if (next == Clock::time_point::max()) {
        table.changed.wait(lock);
      } else {
        table.changed.wait_until(lock, next);
      }
      continue;
    }
    lock.unlock();
    for (auto& serve : ready) {
      try {
        serve();
      } catch (...) {
        LogSwallowedException("COM activation", std::current_exception());
      }
    }
    ready.clear();  // what the requests held goes without the lock
    lock.lock();
  }
}

}  // namespace

void TakeClassObjectForActivation(REFCLSID clsid, std::chrono::milliseconds timeout,
                                  ServeActivation serve) {
  ClassTable& table = Table();
  {
    std::lock_guard lock(table.mutex);
    table.pending.push_back({clsid, Clock::now() + timeout, std::move(serve)});
    if (!table.activationThreadStarted) {
      std::thread(ServeActivations).detach();
      table.activationThreadStarted = true;
    }
  }
  table.changed.notify_all();
}

}  // namespace platform::com

using platform::com::ComPtr;
using platform::com::Table;

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags,
                              DWORD* cookie) {
  if (!object || !cookie) return E_INVALIDARG;
  *cookie = 0;
  auto& table = Table();
  {
    std::lock_guard lock(table.mutex);
    *cookie = table.nextCookie++;
    table.entries.push_back({*cookie, clsid, ComPtr<IUnknown>(object), context, flags,
                             platform::com::Apartment::Current(),
                             (flags & REGCLS_SUSPENDED) != 0});
  }
  table.changed.notify_all();
  if (context & CLSCTX_LOCAL_SERVER) platform::com::ServeStartingClient();
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  ComPtr<IUnknown> revoked;  // released outside the lock
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
    if (it->cookie != cookie) continue;
    revoked = std::move(it->object);
    table.entries.erase(it);
    return S_OK;
  }
  return E_INVALIDARG;
}

namespace {

HRESULT SetSuspended(bool suspended, bool shuttingDown = false) {
  auto& table = Table();
  {
    std::lock_guard lock(table.mutex);
    table.shuttingDown = shuttingDown;
    for (auto& entry : table.entries) entry.suspended = suspended;
  }
  table.changed.notify_all();
  return S_OK;
}

}  // namespace

HRESULT CoResumeClassObjects() { return SetSuspended(false); }
HRESULT CoSuspendClassObjects() { return SetSuspended(true); }


ULONG CoAddRefServerProcess() { return ++platform::com::serverProcessCount; }

ULONG CoReleaseServerProcess() {
  const ULONG left = --platform::com::serverProcessCount;
  // No activation may reach a server that is about to go.
  if (left == 0) SetSuspended(true, true);
  return left;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ComPtr<IUnknown> found;
  {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    for (auto& entry : table.entries) {
      if (entry.clsid == clsid && (entry.context & context)) {
        found = entry.object;
        break;
      }
    }
  }
  if (!found) return REGDB_E_CLASSNOTREG;
  return found->QueryInterface(riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid == CLSID_StdGlobalInterfaceTable) {
    if (outer) return CLASS_E_NOAGGREGATION;
    return platform::com::GlobalInterfaceTable()->QueryInterface(riid, object);
  }
  ComPtr<IClassFactory> factory;
  const HRESULT hr = CoGetClassObject(clsid, context, nullptr, IClassFactory::iid, factory.PutVoid());
  if (SUCCEEDED(hr)) return factory->CreateInstance(outer, riid, object);
  if (!(context & CLSCTX_LOCAL_SERVER)) return hr;
  // An object in another process cannot be aggregated.
  if (outer) return CLASS_E_NOAGGREGATION;
  return platform::com::ActivateLocalServer(clsid, riid, object);
}
