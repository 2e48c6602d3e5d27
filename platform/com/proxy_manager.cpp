/*
 * Finds or builds the local proxies of one remote object and asks the peer only about interfaces
 * it has no proxy for yet. QueryInterface first looks for an existing proxy, then calls through
 * the channel, and leaves creation to LocalInterface. Calls made through ProxyManagerCalls end in
 * the same channel, addressed by the object id.
 */
#include "platform/com/proxy_manager.h"

#include "platform/com/channel.h"

namespace platform::com {

ProxyManager::ProxyManager(std::shared_ptr<Channel> channel, std::uint64_t objectId)
    : channel_(std::move(channel)), objectId_(objectId) {}

ProxyManager::~ProxyManager() { channel_->DropImport(this); }

ComPtr<IUnknown> ProxyManager::LocalInterface(REFIID iid) {
  if (iid == IUnknown::iid) return ComPtr<IUnknown>(this);
  // Held over both the search and the creation, so two threads asking for one interface cannot
  // each add a proxy.
  std::lock_guard lock(proxiesMutex_);
  for (auto& [known, proxy] : proxies_) {
    if (known == iid) return ComPtr<IUnknown>(proxy->Interface());
  }
  const InterfaceDescriptor* descriptor = FindInterfaceDescriptor(iid);
  if (!descriptor) return nullptr;
  proxies_.emplace_back(iid, descriptor->makeProxy(*this));
  return ComPtr<IUnknown>(proxies_.back().second->Interface());
}

bool ProxyManager::HasProxy(REFIID iid) {
  std::lock_guard lock(proxiesMutex_);
  for (auto& entry : proxies_) {
    if (entry.first == iid) return true;
  }
  return false;
}

HRESULT ProxyManager::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Answered before anything can reach the channel, so telling a proxy from a local object costs
  // no remote call.
  if (riid == kProxyManagerIid) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  // HasProxy has released the mutex by the time the remote call starts. Two threads may both ask
  // the peer, but LocalInterface searches again under the lock.
  if (riid != IUnknown::iid && !HasProxy(riid)) {
    const HRESULT hr = channel_->Call(objectId_, riid, Channel::kQueryInterface, nullptr, nullptr);
    if (FAILED(hr)) return hr;
  }
  ComPtr<IUnknown> found = LocalInterface(riid);
  if (!found) return E_NOINTERFACE;
  *object = found.Detach();
  return S_OK;
}

HRESULT ProxyManagerCalls::QueryInterface(ProxyManager& m, REFIID riid, void** object) {
  return m.QueryInterface(riid, object);
}
ULONG ProxyManagerCalls::AddRef(ProxyManager& m) { return m.AddRef(); }
ULONG ProxyManagerCalls::Release(ProxyManager& m) { return m.Release(); }
HRESULT ProxyManagerCalls::Invoke(ProxyManager& m, REFIID iid, std::size_t method,
                                  const std::function<void(MessageWriter&)>& writeArguments,
                                  const std::function<void(MessageReader&)>& readResults) {
  return m.Owner().Call(m.ObjectId(), iid, static_cast<std::uint16_t>(method), writeArguments,
                        readResults);
}

}  // namespace platform::com
