// The callee's half of a channel: calls, releases and activations the peer sends, run where the
// objects live, and the replies that answer them.

#include <chrono>
#include <thread>

#include "platform/com/channel.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_objects.h"

namespace platform::com {
namespace {

// Serves what the peer asks of objects living in this process. A call is decoded, matched to an
// exported object by id, run in that object's apartment (or on a thread of its own when it has
// none) and answered under the same call id. Releases lower an entry's count and drop the object
// once nothing is left. Activations wait for a class object, then reply with the interface it
// created. The export tables are shared between these paths and guarded by exportsMutex_.
constexpr auto kActivationWait = std::chrono::seconds(30);

// The leading byte tells the reader what follows: 0 for no error object, 1 for a GUID, three
// strings and the help context. GetErrorInfo takes the calling thread's error object, so this has
// to run on the thread that ran the call.
void WriteErrorInfo(MessageWriter& w) {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) {
    w.Pod<std::uint8_t>(0);
    return;
  }
  GUID guid{};
  info->GetGUID(&guid);
  BSTR texts[3] = {};
  info->GetSource(&texts[0]);
  info->GetDescription(&texts[1]);
  info->GetHelpFile(&texts[2]);
  DWORD helpContext = 0;
  info->GetHelpContext(&helpContext);
  w.Pod<std::uint8_t>(1);
  w.Pod(guid);
  for (BSTR& text : texts) {
    UniqueBstr owned(text);
    w.Bstr(owned.get());
  }
  w.Pod(helpContext);
}

// Runs an incoming call on its object with the thread's error object cleared. An exception that
// escapes is logged and becomes RPC_E_SERVERFAULT, so every call read gets its reply.
HRESULT RunIncoming(const std::function<HRESULT()>& body) {
  // An error object left by earlier work on this thread would otherwise travel with this call's
  // reply.
  SetErrorInfo(0, nullptr);
  try {
    return body();
  } catch (...) {
    // The object broke its contract (methods return HRESULTs); the caller still gets an answer.
    LogSwallowedException("COM call", std::current_exception());
    SetErrorInfo(0, nullptr);
    return RPC_E_SERVERFAULT;
  }
}

}  // namespace

void Channel::SendReply(std::uint32_t callId, HRESULT hr, PendingCall* call) {
  MessageWriter w(*this);
  try {
    w.Pod(hr);
    WriteErrorInfo(w);
    if (call) call->WriteReply(w);
  } catch (...) {
    LogSwallowedException("COM reply", std::current_exception());
    // Starts afresh so that no half-written payload is sent; the zero byte keeps the layout of a
    // reply without an error object.
    w = MessageWriter(*this);
    w.Pod(RPC_E_SERVERFAULT);
    w.Pod<std::uint8_t>(0);
  }
  Send(Kind::kReply, callId, w);
}

// False means the task was not accepted, so the caller must answer the peer itself. Outside an
// apartment each task gets a new thread, so such calls can overlap and finish in any order.
bool Channel::RunFor(const ExportedObject& entry, std::function<void()> task) {
  if (!entry.inApartment) {
    std::thread(std::move(task)).detach();
    return true;
  }
  auto apartment = entry.apartment.lock();
  return apartment && apartment->Post(std::move(task));
}

void Channel::HandleCall(Incoming message) {
  auto shared = std::make_shared<Incoming>(std::move(message));
  MessageReader r(shared->body, shared->references);
  const auto objectId = r.Pod<std::uint64_t>();
  const auto iid = r.Pod<IID>();
  const auto method = r.Pod<std::uint16_t>();
  const std::uint32_t callId = shared->callId;

  ExportedObject target;  // a copy: the call holds the object even if the peer releases it meanwhile
  {
    std::lock_guard lock(exportsMutex_);
    auto it = exports_.find(objectId);
    if (it == exports_.end()) {
      SendReply(callId, CO_E_OBJNOTCONNECTED, nullptr);
      return;
    }
    target = it->second;
  }
  auto self = shared_from_this();
  std::function<void()> task;
  if (method == kQueryInterface) {
    task = [self, target, iid, callId] {
      const HRESULT hr = RunIncoming([&] {
        ComPtr<IUnknown> found;
        const HRESULT hr = target.identity->QueryInterface(iid, found.PutVoid());
        if (SUCCEEDED(hr) && found) {
          std::lock_guard lock(self->exportsMutex_);
          // The target is a copy, so the new interface goes into the table's own entry, where
          // later calls naming this iid find their pointer. The entry is looked up again because a
          // release may have removed it meanwhile.
          auto it = self->exports_.find(target.id);
          if (it != self->exports_.end()) it->second.interfaces.emplace_back(iid, found);
        }
        return hr;
      });
      self->SendReply(callId, hr, nullptr);
    };
  } else {
    IUnknown* pointer = nullptr;
    for (auto& [known, ptr] : target.interfaces) {
      if (known == iid) pointer = ptr.Get();
    }
    const InterfaceDescriptor* descriptor = FindInterfaceDescriptor(iid);
    if (!pointer || !descriptor) {
      SendReply(callId, E_NOINTERFACE, nullptr);
      return;
    }
    // Bounds the peer's method number before decoding: with a methodCount of 5, numbers 0 to 4
    // pass.
    if (method >= descriptor->methodCount) {
      SendReply(callId, RPC_E_SERVERFAULT, nullptr);
      return;
    }
    std::shared_ptr<PendingCall> call;
    try {
      // The arguments follow the method number, so decoding carries on with the same reader. Only
      // Run is left for the object's own thread.
      call = descriptor->decodeCall(method, pointer, r);
    } catch (const std::bad_alloc&) {
      SendReply(callId, E_OUTOFMEMORY, nullptr);
      return;
    }
    // Capturing the shared message keeps its body and references alive until the call has run and
    // its reply is sent.
    task = [self, call, shared, callId] {
      const HRESULT hr = RunIncoming([&] { return call->Run(); });
      self->SendReply(callId, hr, call.get());
    };
  }
  if (!RunFor(target, std::move(task))) SendReply(callId, CO_E_OBJNOTCONNECTED, nullptr);
}

void Channel::HandleRelease(Incoming& message) {
  MessageReader r(message.body, message.references);
  const auto objectId = r.Pod<std::uint64_t>();
  ReleaseExportReferences(objectId, r.Pod<std::uint32_t>());
}

void Channel::AddExportReference(std::uint64_t objectId) {
  std::lock_guard lock(exportsMutex_);
  auto it = exports_.find(objectId);
  if (it != exports_.end()) ++it->second.references;
}

void Channel::ReleaseExportReferences(std::uint64_t objectId, std::uint32_t count) {
  ExportedObject gone;
  {
    std::lock_guard lock(exportsMutex_);
    auto it = exports_.find(objectId);
    if (it == exports_.end()) return;
    // With 3 references, a count of 2 leaves 1, while a count of 3 or more removes the entry; the
    // unsigned subtraction therefore cannot wrap.
    if (it->second.references > count) {
      it->second.references -= count;
      return;
    }
    // Moved out so that the object's release, which may run foreign code, happens after the lock
    // is gone.
    gone = std::move(it->second);
    exports_.erase(it);
    // The identity is read from the moved-to copy, since the table entry no longer exists.
    exportsByIdentity_.erase(gone.identity.Get());
  }
  ReleaseInApartment(std::move(gone));
}

void Channel::ReleaseInApartment(ExportedObject entry) {
  auto holder = std::make_shared<ExportedObject>(std::move(entry));
  if (!holder->inApartment) return;
  // Posted, so the object goes on its own thread; a task that cannot be posted drops it here.
  if (auto apartment = holder->apartment.lock()) apartment->Post([holder]() mutable { holder.reset(); });
}

void Channel::HandleActivate(Incoming message) {
  MessageReader r(message.body, message.references);
  CLSID clsid;
  IID iid;
  try {
    clsid = r.Pod<CLSID>();
    iid = r.Pod<IID>();
  } catch (const MalformedMessage&) {
    Close();
    return;
  }
  // Unlike SendReply, this writes the HRESULT and an interface with no error information between
  // them. A failure still writes a null interface, so the layout stays the same. Holding self
  // keeps the channel alive through the wait.
  auto reply = [self = shared_from_this(), callId = message.callId](HRESULT hr, IUnknown* object,
                                                                       REFIID iid) {
    MessageWriter w(*self);
    try {
      w.Pod(hr);
      w.Interface(object, iid);
    } catch (...) {
      LogSwallowedException("COM activation reply", std::current_exception());
      w = MessageWriter(*self);
      w.Pod(E_OUTOFMEMORY);
      w.Interface(nullptr, iid);
    }
    self->Send(Kind::kReply, callId, w);
  };
  // Answered from the activation thread, once a class object is there or the wait is over.
  auto serve = [iid, reply](HRESULT hr, ClassObjectForActivation found) {
    if (FAILED(hr)) {
      reply(hr, nullptr, iid);
      return;
    }
    auto create = [found, iid, reply] {
      ComPtr<IClassFactory> factory;
      ComPtr<IUnknown> object;
      HRESULT hr = found.object.As(&factory);
      if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, iid, object.PutVoid());
      reply(hr, SUCCEEDED(hr) ? object.Get() : nullptr, iid);
    };
    // Without an apartment the object is created right here on the activation thread, so a slow
    // factory delays the activations behind it.
    if (!found.apartment) {
      create();
      return;
    }
    if (!found.apartment->Post(create)) reply(CO_E_SERVER_EXEC_FAILURE, nullptr, iid);
  };
  TakeClassObjectForActivation(clsid, kActivationWait, std::move(serve));
}

}  // namespace platform::com
