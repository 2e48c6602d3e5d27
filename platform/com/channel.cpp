/*
 * Carries COM calls over a stream socket as length-prefixed messages. Call and Activate write a
 * request, Transact registers a waiter and sends it, and Handle finds that waiter again by the
 * reply's call id. Incoming bytes pass through Receive, Parse and Handle on whichever thread has
 * reading rights under readMutex_: the reader thread, a caller waiting for its reply, or an
 * apartment waiting for messages. Interface pointers travel as counted references, made by Export,
 * turned back into pointers by Resolve and returned by DropImport. FailCalls ends pending calls,
 * and Disconnect then cleans up on the reader thread.
 */
#include "platform/com/channel.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/com/class_factory.h"

namespace platform::com {
namespace {

// Header: kind, call id, reference count. A reference: owner, object id, IID.
constexpr std::size_t kHeaderSize = 1 + 4 + 4;
constexpr std::size_t kReferenceSize = 1 + 8 + sizeof(GUID);
// A peer never sends more than this in one message.
constexpr std::uint32_t kMaxFrame = 1u << 30;
// What one receive asks for at least; the inbox shrinks back to this after a larger message.
constexpr std::size_t kReceiveChunk = 64 * 1024;

// The channel whose messages this thread is reading, so a call made while handling one reads on.
thread_local const Channel* readingChannel = nullptr;

template <class T>
void Append(std::vector<std::byte>& out, const T& value) {
  const auto* p = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

// Leaves the error object of a reply (or none) for the caller's thread.
void ReadErrorInfo(MessageReader& r) {
  // A zero byte means the reply carries no error object; the thread's old one is cleared so that
  // it isn't mistaken for the result of this call.
  if (r.Pod<std::uint8_t>() == 0) {
    SetErrorInfo(0, nullptr);
    return;
  }
  const GUID guid = r.Pod<GUID>();
  UniqueBstr source = r.Bstr(), description = r.Bstr(), helpFile = r.Bstr();
  const DWORD helpContext = r.Pod<DWORD>();
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.Put()))) return;
  create->SetGUID(guid);
  create->SetSource(source.get());
  create->SetDescription(description.get());
  create->SetHelpFile(helpFile.get());
  create->SetHelpContext(helpContext);
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
}

}  // namespace

// ---- Channel

std::shared_ptr<Channel> Channel::Open(int fd, pid_t peer, int childPidfd) {
  std::shared_ptr<Channel> channel(new Channel(fd, peer, childPidfd));
  // The reader holds the channel until the connection breaks.
  channel->reader_ = std::thread([self = channel] { self->ReadLoop(); });
  channel->reader_.detach();
  return channel;
}

Channel::Channel(int fd, pid_t peer, int childPidfd)
    : fd_(fd), peer_(peer), childPidfd_(childPidfd), readerPoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  epoll_event event{};
  event.events = EPOLLIN;
  if (readerPoll_ < 0 || ::epoll_ctl(readerPoll_, EPOLL_CTL_ADD, fd_, &event) != 0) {
    const int error = errno;
    if (readerPoll_ >= 0) ::close(readerPoll_);
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "COM channel epoll set");
  }
}

// The running reader thread holds a reference to the channel, so these descriptors stay open until
// its loop has returned.
Channel::~Channel() {
  ::close(readerPoll_);
  ::close(fd_);
  if (childPidfd_ >= 0) ::close(childPidfd_);
}

void Channel::KillChild() {
  // Through the pidfd: the pid may already name another process if the host reaped ours.
  if (childPidfd_ >= 0) ::syscall(SYS_pidfd_send_signal, childPidfd_, SIGKILL, nullptr, 0);
}

// With no events requested the socket stays in the epoll set, and epoll still reports hang-ups and
// errors. Only ordinary input stops waking the reader thread.
void Channel::WatchForReader(bool watch) {
  epoll_event event{};
  event.events = watch ? std::uint32_t{EPOLLIN} : 0;
  ::epoll_ctl(readerPoll_, EPOLL_CTL_MOD, fd_, &event);
}

bool Channel::Connected() const {
  std::lock_guard lock(callsMutex_);
  return connected_;
}

// Shuts the socket down but leaves the descriptor open, because other threads may still be using
// its number. The reader then sees the end of the stream and runs the normal cleanup.
void Channel::Close() { ::shutdown(fd_, SHUT_RDWR); }

void Channel::WaitClosed() {
  std::unique_lock lock(callsMutex_);
  readerDoneChanged_.wait(lock, [&] { return readerDone_; });
}

// An object that is really this channel's own proxy goes back as the peer's object id and adds no
// export count. Anything else is entered under its IUnknown identity, so the same object keeps one
// id whichever interface is sent.
WireReference Channel::Export(IUnknown* object, REFIID iid) {
  ProxyManager* manager = nullptr;
  if (SUCCEEDED(object->QueryInterface(kProxyManagerIid, reinterpret_cast<void**>(&manager)))) {
    const auto ours = ComPtr<ProxyManager>::Attach(manager);
    if (&manager->Owner() == this) return {WireReference::Owner::kReceiver, manager->ObjectId(), iid};
  }
  ComPtr<IUnknown> identity;
  if (FAILED(object->QueryInterface(IUnknown::iid, identity.PutVoid()))) throw std::bad_alloc();
  std::lock_guard lock(exportsMutex_);
  // If the next id is 5, a new object is entered as 5 and the counter moves to 6; exporting it
  // again finds 5 and leaves the counter alone.
  auto [where, added] = exportsByIdentity_.try_emplace(identity.Get(), nextExportId_);
  ExportedObject& entry = exports_[where->second];
  if (added) {
    entry.id = nextExportId_++;
    entry.identity = identity;
    entry.apartment = Apartment::Current();
    entry.inApartment = !entry.apartment.expired();
    // Calls for the object then reach its apartment without a hand-off.
    if (auto apartment = entry.apartment.lock()) apartment->Serve(shared_from_this());
  }
  bool known = false;
  for (auto& [known_iid, ptr] : entry.interfaces) known = known || known_iid == iid;
  if (!known) entry.interfaces.emplace_back(iid, ComPtr<IUnknown>(object));
  // Counts every send, even of a known interface, because the peer adds one for each reference it
  // receives and later returns the sum.
  ++entry.references;
  return {WireReference::Owner::kSender, entry.id, iid};
}

void Channel::DropImport(ProxyManager* manager) {
  std::uint32_t remote;
  {
    std::lock_guard lock(importsMutex_);
    auto it = imports_.find(manager->objectId_);
    // Resolve may already have put a new manager in this slot while the old one was dying, so the
    // entry is erased only if it still points to this one.
    if (it != imports_.end() && it->second == manager) imports_.erase(it);
    remote = manager->remoteReferences_;
  }
  // Nothing is owed when no reference was received, and after a break Disconnect drops the exports
  // without a release message.
  if (remote == 0 || !Connected()) return;
  MessageWriter w(*this);
  w.Pod(manager->objectId_);
  w.Pod(remote);
  Send(Kind::kRelease, 0, w);
}

ComPtr<IUnknown> Channel::Resolve(const WireReference& reference) {
  if (reference.owner == WireReference::Owner::kReceiver) {
    std::lock_guard lock(exportsMutex_);
    auto it = exports_.find(reference.objectId);
    if (it == exports_.end()) return nullptr;
    for (auto& [iid, ptr] : it->second.interfaces) {
      if (iid == reference.iid) return ptr;
    }
    return nullptr;
  }
  if (reference.owner != WireReference::Owner::kSender) throw MalformedMessage{};
  ComPtr<ProxyManager> manager;
  {
    std::lock_guard lock(importsMutex_);
    ProxyManager*& slot = imports_[reference.objectId];
    // TryAddRef guards against a manager whose last reference is going on another thread. If it
    // fails, a fresh manager takes over the slot and starts its own remote count.
    if (slot && slot->TryAddRef()) {
      manager = ComPtr<ProxyManager>::Attach(slot);
    } else {
      slot = new ProxyManager(shared_from_this(), reference.objectId);
      manager = ComPtr<ProxyManager>(slot);
    }
    ++manager->remoteReferences_;
  }
  return manager->LocalInterface(reference.iid);
}

// The length field doesn't count its own 4 bytes. With one reference and a 10-byte body, size is 9
// + 25 + 10 = 44, the head takes 4 + 9 + 25 = 38 bytes, and 48 bytes go out in all.
bool Channel::Send(Kind kind, std::uint32_t callId, MessageWriter& writer) {
  std::vector<std::byte> head;
  const auto& refs = writer.References();
  const std::size_t size = kHeaderSize + refs.size() * kReferenceSize + writer.Body().size();
  if (size > kMaxFrame) return false;
  head.reserve(4 + kHeaderSize + refs.size() * kReferenceSize);
  Append(head, static_cast<std::uint32_t>(size));
  Append(head, kind);
  Append(head, callId);
  Append(head, static_cast<std::uint32_t>(refs.size()));
  for (const WireReference& ref : refs) {
    Append(head, ref.owner);
    Append(head, ref.objectId);
    Append(head, ref.iid);
  }
  iovec parts[2] = {{head.data(), head.size()}, {writer.Body().data(), writer.Body().size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  // Held until the whole message is out, since sendmsg may take only part of it and another
  // thread's bytes must not land in between.
  std::lock_guard lock(sendMutex_);
  while (message.msg_iovlen > 0) {
    const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    // Skips the parts that went out whole, then trims the one cut short. With a 38-byte head, a
    // 10-byte body and n = 40, the head is dropped and the body resumes at offset 2 with 8 bytes
    // left.
    while (message.msg_iovlen > 0 && left >= message.msg_iov->iov_len) {
      left -= message.msg_iov->iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
      message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + left;
      message.msg_iov->iov_len -= left;
    }
  }
  return true;
}

HRESULT Channel::Transact(Kind kind, MessageWriter& request, Incoming* reply) {
  Waiter waiter;
  waiter.apartment = Apartment::Current();
  std::uint32_t callId;
  {
    std::lock_guard lock(callsMutex_);
    if (!connected_) return RPC_E_DISCONNECTED;
    callId = nextCallId_++;
    // Registered before sending, because another thread may read the reply before Send returns.
    // The map points into this stack frame, so each way out needs the entry gone: erased here on a
    // failed send, otherwise by Handle or FailCalls.
    waiters_[callId] = &waiter;
  }
  const bool sent = Send(kind, callId, request);
  std::unique_lock lock(callsMutex_);
  if (!sent) {
    waiters_.erase(callId);
    return RPC_E_DISCONNECTED;
  }
  if (waiter.apartment) {
    // The condition and the reply handling both take callsMutex_, so it can't be held while the
    // apartment dispatches messages.
    lock.unlock();
    waiter.apartment->Serve(shared_from_this());
    waiter.apartment->WaitPumping([&] {
      std::lock_guard check(callsMutex_);
      return waiter.done;
    });
    lock.lock();
  } else {
    lock.unlock();
    ReadOwnReply(waiter);
    lock.lock();
    // Returns at once if ReadOwnReply got the reply itself; otherwise another thread is reading
    // and will signal this waiter.
    waiter.wake.wait(lock, [&] { return waiter.done; });
  }
  if (waiter.broken) return RPC_E_DISCONNECTED;
  *reply = std::move(waiter.reply);
  return S_OK;
}

HRESULT Channel::Call(std::uint64_t objectId, REFIID iid, std::uint16_t method,
                      const std::function<void(MessageWriter&)>& writeArguments,
                      const std::function<void(MessageReader&)>& readResults) {
  Incoming reply;
  try {
    MessageWriter w(*this);
    w.Pod(objectId);
    w.Pod(iid);
    w.Pod(method);
    if (writeArguments) writeArguments(w);
    if (const HRESULT hr = Transact(Kind::kCall, w, &reply); FAILED(hr)) return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  try {
    // A reply body holds the HRESULT, then the error information, then the results, and must be
    // read in that order. Results are read even when the HRESULT is a failure.
    MessageReader r(reply.body, reply.references);
    const auto hr = r.Pod<HRESULT>();
    ReadErrorInfo(r);
    if (readResults) readResults(r);
    return hr;
  } catch (const MalformedMessage&) {
    return RPC_E_SERVERFAULT;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Channel::Activate(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  Incoming reply;
  MessageWriter w(*this);
  w.Pod(clsid);
  w.Pod(iid);
  if (const HRESULT hr = Transact(Kind::kActivate, w, &reply); FAILED(hr)) return hr;
  try {
    MessageReader r(reply.body, reply.references);
    const auto hr = r.Pod<HRESULT>();
    ComPtr<IUnknown> result = r.Interface(iid);
    if (FAILED(hr)) return hr;
    if (!result) return E_NOINTERFACE;
    *object = result.Detach();
    return S_OK;
  } catch (const MalformedMessage&) {
    return RPC_E_SERVERFAULT;
  }
}

void Channel::ReadLoop() {
  readingChannel = this;
  for (;;) {
    epoll_event event;
    // An interrupted wait falls through to a receive that doesn't block, which does no harm when
    // nothing is there.
    if (::epoll_wait(readerPoll_, &event, 1, -1) < 0 && errno != EINTR) break;
    std::lock_guard lock(readMutex_);
    // Not waiting: whoever held the lock may have taken what woke us.
    if (!Receive(false)) break;
  }
  Disconnect();
}

bool Channel::Receive(bool wait) {
  try {
    // What is left holds no whole message: the last call handled them all.
    std::size_t pending = inboxEnd_ - inboxBegin_;
    std::uint32_t size = 0;
    // Room for the rest of the message being received, so a large one takes few receives.
    std::size_t room = kReceiveChunk;
    if (pending >= sizeof size) {
      std::memcpy(&size, inbox_.data() + inboxBegin_, sizeof size);
      room = std::max(room, sizeof size + size - pending);
    }
    // Moves the unfinished message to the front so that the free space lies in one piece behind
    // it.
    if (inboxBegin_ > 0) {
      std::memmove(inbox_.data(), inbox_.data() + inboxBegin_, pending);
      inboxBegin_ = 0;
      inboxEnd_ = pending;
    }
    if (inbox_.size() < pending + room) inbox_.resize(pending + room);

    if (wait) {
      // Polled for input only: a thread blocked in recv also wakes, for nothing, each time the
      // peer takes in what this side sent.
      pollfd input{fd_, POLLIN, 0};
      if (::poll(&input, 1, -1) < 0 && errno != EINTR) return false;
    }
    const ssize_t n =
        ::recv(fd_, inbox_.data() + inboxEnd_, inbox_.size() - inboxEnd_, MSG_DONTWAIT);
    if (n == 0) return false;
    // Having nothing to read, or being interrupted, counts as success; only other errors end the
    // connection.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    inboxEnd_ += static_cast<std::size_t>(n);

    while ((pending = inboxEnd_ - inboxBegin_) >= sizeof size) {
      std::memcpy(&size, inbox_.data() + inboxBegin_, sizeof size);
      if (size < kHeaderSize || size > kMaxFrame) throw MalformedMessage{};
      if (pending - sizeof size < size) break;
      const std::byte* frame = inbox_.data() + inboxBegin_ + sizeof size;
      // Advanced before handling, because a call made while handling can enter Receive again and
      // move or reallocate the inbox. Parse has copied the body by then, so the message no longer
      // depends on `frame`.
      inboxBegin_ += sizeof size + size;
      Handle(Parse(frame, size));
    }
    if (inboxBegin_ == inboxEnd_) {
      inboxBegin_ = inboxEnd_ = 0;
      if (inbox_.size() > kReceiveChunk) std::vector<std::byte>(kReceiveChunk).swap(inbox_);
    }
    return true;
  } catch (const MalformedMessage&) {
    return false;
  } catch (...) {
    LogSwallowedException("COM channel reader", std::current_exception());
    return false;
  }
}

// Lets a caller outside any apartment read the socket itself. If this thread is already handling a
// message of this channel, it holds readMutex_ and must not lock it again, so it reads on under
// that lock.
void Channel::ReadOwnReply(const Waiter& waiter) {
  std::unique_lock read(readMutex_, std::defer_lock);
  if (readingChannel != this && !read.try_lock()) return;  // the reader thread hands the reply over
  // Data that arrives while we read must not wake the reader thread for nothing.
  if (read) WatchForReader(false);
  // Saved and put back because reads can nest across channels: handling a message of one may make
  // a call on another.
  const Channel* outer = std::exchange(readingChannel, this);
  for (;;) {
    {
      // Checked before each receive, since the reply may have been handled before this thread got
      // the lock, and a blocking receive could then wait for nothing.
      std::lock_guard lock(callsMutex_);
      if (waiter.done) break;
    }
    if (!Receive(true)) {
      // Marks this waiter done as well, so Transact's wait ends and it reports the broken
      // connection.
      FailCalls();  // the reader thread meets the broken socket next and cleans up
      break;
    }
  }
  readingChannel = outer;
  if (read) WatchForReader(true);
}

Channel::Incoming Channel::Parse(const std::byte* frame, std::size_t size) {
  Incoming message;
  std::uint32_t refCount;
  std::memcpy(&message.kind, frame, 1);
  std::memcpy(&message.callId, frame + 1, 4);
  std::memcpy(&refCount, frame + 5, 4);
  // Dividing avoids an overflow that multiplying a huge count could cause. For a size of 44, (44 -
  // 9) / 25 gives 1, so a count of 2 is rejected before anything is reserved.
  if (refCount > (size - kHeaderSize) / kReferenceSize) throw MalformedMessage{};
  const std::byte* p = frame + kHeaderSize;
  // References are resolved before any later message is handled, so a release that follows
  // cannot drop an object this message still names.
  message.references.reserve(refCount);
  for (std::uint32_t i = 0; i < refCount; ++i, p += kReferenceSize) {
    WireReference ref;
    std::memcpy(&ref.owner, p, 1);
    std::memcpy(&ref.objectId, p + 1, 8);
    std::memcpy(&ref.iid, p + 9, sizeof(GUID));
    message.references.push_back({ref.iid, Resolve(ref)});
  }
  message.body.assign(p, frame + size);
  return message;
}

// A true result leaves readMutex_ locked across the apartment's wait, so EndApartmentRead must
// follow on the same thread, even when nothing arrived.
bool Channel::BeginApartmentRead() {
  if (!readMutex_.try_lock()) return false;
  WatchForReader(false);
  return true;
}

void Channel::EndApartmentRead(bool readable) {
  if (readable) {
    const Channel* outer = std::exchange(readingChannel, this);
    // On a broken connection the reader thread meets the socket next and cleans up.
    if (!Receive(false)) FailCalls();
    readingChannel = outer;
  }
  // Watching resumes before the unlock; a reader thread woken early just blocks on readMutex_
  // until then.
  WatchForReader(true);
  readMutex_.unlock();
}

void Channel::Handle(Incoming message) {
  switch (message.kind) {
    case Kind::kReply: {
      std::lock_guard lock(callsMutex_);
      auto it = waiters_.find(message.callId);
      // A reply with no waiter is dropped, for instance when its call has already been failed.
      if (it == waiters_.end()) return;
      Waiter* waiter = it->second;
      // The waiter lives on the caller's stack and may vanish once the caller sees `done`.
      // Unlinking, filling and signalling it under one lock keeps it alive until this code has
      // finished with it.
      waiters_.erase(it);
      waiter->reply = std::move(message);
      waiter->done = true;
      waiter->wake.notify_one();
      if (waiter->apartment) waiter->apartment->Wake();
      return;
    }
    case Kind::kCall:
      HandleCall(std::move(message));
      return;
    case Kind::kRelease:
      HandleRelease(message);
      return;
    case Kind::kActivate:
      HandleActivate(std::move(message));
      return;
  }
  throw MalformedMessage{};
}

// Clearing connected_ and emptying the waiters under one lock leaves no gap: a call in Transact is
// either registered and failed here, or sees the flag and gives up. Running it twice is harmless,
// as happens when a reading caller meets the break before the reader thread does.
void Channel::FailCalls() {
  {
    std::lock_guard lock(callsMutex_);
    connected_ = false;
    for (auto& [id, waiter] : waiters_) {
      waiter->broken = true;
      waiter->done = true;
      waiter->wake.notify_one();
      if (waiter->apartment) waiter->apartment->Wake();
    }
    waiters_.clear();
  }
  ::shutdown(fd_, SHUT_RDWR);
}

void Channel::Disconnect() {
  FailCalls();
  std::map<std::uint64_t, ExportedObject> exports;
  {
    std::lock_guard lock(exportsMutex_);
    // Taken out under the lock but released after it, because releasing an object may run code
    // that comes back to this channel and needs exportsMutex_.
    exports.swap(exports_);
    exportsByIdentity_.clear();
  }
  // Everything the peer held goes, each object in its own apartment.
  for (auto& [id, entry] : exports) ReleaseInApartment(std::move(entry));
  exports.clear();
  if (childPidfd_ >= 0) {
    // ECHILD when the host reaped it already (waitpid(-1), or SIGCHLD ignored).
    siginfo_t info;
    // Blocks until the child has exited, so readerDone_ also waits for that.
    while (::waitid(P_PIDFD, static_cast<id_t>(childPidfd_), &info, WEXITED) < 0 && errno == EINTR) {
    }
  }
  std::lock_guard lock(callsMutex_);
  // Set last, so WaitClosed returns only after the exports have been handed over for release and
  // any child has been waited for.
  readerDone_ = true;
  readerDoneChanged_.notify_all();
}

}  // namespace platform::com
