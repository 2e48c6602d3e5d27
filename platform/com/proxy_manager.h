#pragma once
// One remote object as seen from this side of a channel: its identity (IUnknown) and its
// interface proxies (runtime internal). Asking a proxy manager for kProxyManagerIid tells a proxy
// from a local object. Callable from any thread; the last reference may go on any thread too.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/marshal.h"
#include "platform/com/ref_counted.h"

namespace platform::com {

constexpr IID kProxyManagerIid = MakeGuid("5B0C1D2E-7F43-4A8B-9C6D-0E1F2A3B4C5D");

class ProxyManager final : public RefCounted<ProxyManager, IUnknown> {
 public:
  ProxyManager(std::shared_ptr<Channel> channel, std::uint64_t objectId);

  HRESULT QueryInterface(REFIID riid, void** object) override;

  Channel& Owner() const { return *channel_; }
  std::uint64_t ObjectId() const { return objectId_; }
  // A new reference to the proxy for `iid`, made when first asked; null when the interface has
  // no descriptor. Asks the peer nothing.
  ComPtr<IUnknown> LocalInterface(REFIID iid);

 private:
  friend class Channel;
  friend class RefCounted<ProxyManager, IUnknown>;
  // Hands the references this side received back to the peer.
  ~ProxyManager();
  using RefCounted::TryAddRef;
  bool HasProxy(REFIID iid);

  const std::shared_ptr<Channel> channel_;
  const std::uint64_t objectId_;
  std::uint32_t remoteReferences_ = 0;  // guarded by the channel's imports mutex
  std::mutex proxiesMutex_;
  std::vector<std::pair<IID, std::unique_ptr<ProxyBase>>> proxies_;
};

}  // namespace platform::com
