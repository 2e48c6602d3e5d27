#pragma once
// One connection between two processes (or, for the Global Interface Table, two apartments of
// this process): a stream socket carrying calls, replies, releases and activation requests
// (runtime internal).
//
// Either end exports objects and holds proxies for the other end's objects. A reference counts
// once on the exporting side for each time it was sent; the importing side returns the sum when
// its proxy's last reference goes. When the socket breaks, every waiting and later call fails
// with RPC_E_DISCONNECTED and every object the peer held is released in its apartment.
//
// Thread-safety: every member may be called from any thread. A reader thread owned by the
// channel receives messages, except while a caller outside any apartment waits for its reply, or
// while an apartment that uses the channel waits for messages: these read the socket themselves,
// so what arrives needs no hand-off between threads. Calls on exported objects run in the object's
// apartment, or on a thread of their own when the object came from outside any apartment.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/marshal.h"
#include "platform/com/proxy_manager.h"

namespace platform::com {

constexpr HRESULT CO_E_OBJNOTCONNECTED = MakeHResult(0x800401FD);

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  // Takes over the connected stream socket `fd` to process `peer` (0 when unknown). `childPidfd`,
  // when this process started the peer, is a pidfd of it: the channel owns it, reaps the child
  // through it after the socket closes (unless the host reaped it first) and can kill it.
  static std::shared_ptr<Channel> Open(int fd, pid_t peer, int childPidfd = -1);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Asks the peer's class objects for a new object (CLSCTX_LOCAL_SERVER activation).
  HRESULT Activate(REFCLSID clsid, REFIID iid, void** object);
  pid_t Peer() const { return peer_; }
  // Ends a peer this process started; nothing for any other peer.
  void KillChild();
  bool Connected() const;
  // Breaks the connection as if the peer had gone.
  void Close();
  // Waits until the reader thread ended (the connection broke and was cleaned up).
  void WaitClosed();

  // For MessageWriter: a reference to `object` for the peer.
  WireReference Export(IUnknown* object, REFIID iid);
  // For the Global Interface Table's loopback channel: counts one more (or `count` fewer)
  // references to an exported object, and resolves a reference this side received.
  void AddExportReference(std::uint64_t objectId);
  void ReleaseExportReferences(std::uint64_t objectId, std::uint32_t count);
  ComPtr<IUnknown> Import(const WireReference& reference) { return Resolve(reference); }
  // For proxies: one call of `method` (kQueryInterface for QueryInterface) on the peer's object.
  static constexpr std::uint16_t kQueryInterface = 0xFFFF;
  HRESULT Call(std::uint64_t objectId, REFIID iid, std::uint16_t method,
               const std::function<void(MessageWriter&)>& writeArguments,
               const std::function<void(MessageReader&)>& readResults);
  // For a proxy manager whose last reference went.
  void DropImport(ProxyManager* manager);

  // For an apartment that serves this channel, on its thread: the socket to watch while it waits,
  // and the wait's bounds. BeginApartmentRead takes reading over from the reader thread, or returns
  // false when another thread reads now; after a true, EndApartmentRead handles what arrived (when
  // `readable`) and gives reading back.
  int Fd() const { return fd_; }
  bool BeginApartmentRead();
  void EndApartmentRead(bool readable);

 private:
  enum class Kind : std::uint8_t { kCall = 1, kReply = 2, kRelease = 3, kActivate = 4 };
  struct Incoming {
    Kind kind;
    std::uint32_t callId;
    std::vector<ResolvedReference> references;
    std::vector<std::byte> body;
  };
  struct Waiter {
    bool done = false;
    bool broken = false;
    Incoming reply;
    std::shared_ptr<Apartment> apartment;
    std::condition_variable wake;
  };
  struct ExportedObject {
    std::uint64_t id;
    ComPtr<IUnknown> identity;
    std::vector<std::pair<IID, ComPtr<IUnknown>>> interfaces;
    std::uint64_t references = 0;
    std::weak_ptr<Apartment> apartment;
    bool inApartment = false;
  };

  Channel(int fd, pid_t peer, int childPidfd);
  void ReadLoop();
  // With readMutex_ held: receives what the socket has (waiting for something when `wait`) and
  // handles every whole message of it; false when the connection is over.
  bool Receive(bool wait);
  // Reads messages until `waiter` is done, unless another thread is reading.
  void ReadOwnReply(const Waiter& waiter);
  // Whether data on the socket wakes the reader thread.
  void WatchForReader(bool watch);
  Incoming Parse(const std::byte* frame, std::size_t size);
  void Handle(Incoming message);
  void HandleCall(Incoming message);
  void HandleRelease(Incoming& message);
  void HandleActivate(Incoming message);
  ComPtr<IUnknown> Resolve(const WireReference& reference);
  bool Send(Kind kind, std::uint32_t callId, MessageWriter& writer);
  HRESULT Transact(Kind kind, MessageWriter& request, Incoming* reply);
  void SendReply(std::uint32_t callId, HRESULT hr, PendingCall* call);
  // Runs `task` where the exported object lives; false when that apartment is gone.
  bool RunFor(const ExportedObject& entry, std::function<void()> task);
  // Fails every waiting and later call.
  void FailCalls();
  void Disconnect();
  void ReleaseInApartment(ExportedObject entry);

  const int fd_;
  const pid_t peer_;
  const int childPidfd_;
  const int readerPoll_;  // epoll set the reader thread waits on, holding fd_
  std::thread reader_;

  std::mutex sendMutex_;
  // Held by whoever reads and handles a message, so messages are handled in their order.
  std::mutex readMutex_;
  // Guarded by readMutex_: bytes received, [inboxBegin_, inboxEnd_) not handled yet.
  std::vector<std::byte> inbox_;
  std::size_t inboxBegin_ = 0;
  std::size_t inboxEnd_ = 0;

  mutable std::mutex callsMutex_;
  bool connected_ = true;
  bool readerDone_ = false;
  std::condition_variable readerDoneChanged_;
  std::uint32_t nextCallId_ = 1;
  std::map<std::uint32_t, Waiter*> waiters_;

  std::mutex exportsMutex_;
  std::uint64_t nextExportId_ = 1;
  std::map<std::uint64_t, ExportedObject> exports_;
  std::map<IUnknown*, std::uint64_t> exportsByIdentity_;

  std::mutex importsMutex_;
  std::map<std::uint64_t, ProxyManager*> imports_;

  friend class ProxyManager;
};

}  // namespace platform::com
