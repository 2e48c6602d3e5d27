#pragma once
// How calls on an interface travel between processes (or apartments).
//
// An interface becomes callable through a proxy once it is described:
//
//   template <> struct platform::com::InterfaceInfo<IThing> {
//     static constexpr const char* name = "IThing";
//     static constexpr auto methods = std::tuple{&IThing::First, &IThing::Second};
//   };
//   class ThingProxy final : public platform::com::Proxy<IThing> {
//     using Proxy::Proxy;
//     HRESULT First(BSTR text) override { return Call<&IThing::First>(text); }
//     HRESULT Second(int* out) override { return Call<&IThing::Second>(out); }
//   };
//   inline const bool kThingMarshalled = platform::com::RegisterInterface<IThing, ThingProxy>();
//
// The method table is the interface's methods in declaration order (IUnknown's excluded); a
// method's number on the wire is its place in the table. Each parameter's type decides its wire
// form and direction:
//   arithmetic types (int, LONG, HRESULT, OLE_HANDLE, DWORD, VARIANT_BOOL as its raw 16 bits) and
//   trivially copyable records (tagRECT, ...)           [in], their bytes
//   BSTR                                                 [in], null kept apart from empty
//   I* for an interface I                                [in], an object reference (null allowed)
//   T* for any of the above                              [out]; a null pointer reaches the
//                                                        callee as null, and nothing comes back
// Ownership follows COM: the callee frees nothing it was given, and an [out] BSTR or interface
// belongs to the caller.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/com/com_ptr.h"

namespace platform::com {

template <class I>
struct InterfaceInfo;  // specialised for each marshalled interface

class Channel;
class ProxyManager;

// An object reference as it sits in a message: sent by the writer's side or handed back to the
// reader's side.
struct WireReference {
  enum class Owner : std::uint8_t { kSender = 1, kReceiver = 2 };
  Owner owner;
  std::uint64_t objectId;
  IID iid;
};

// A reference of a received message after the receiving thread resolved it: the interface
// pointer for `iid` (a proxy, or one of our own objects handed back).
struct ResolvedReference {
  IID iid;
  ComPtr<IUnknown> object;
};

// Thrown when a message is shorter than its contents say or refers to what it does not carry.
struct MalformedMessage {};

class MessageWriter {
 public:
  explicit MessageWriter(Channel& channel) : channel_(&channel) {}

  void Raw(const void* data, std::size_t size);
  template <class T>
  void Pod(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    Raw(&value, sizeof value);
  }
  void Bstr(BSTR text);
  // Exports `object` (or refers back to the peer's own object); null allowed.
  void Interface(IUnknown* object, REFIID iid);

  std::vector<std::byte>& Body() { return body_; }
  std::vector<WireReference>& References() { return references_; }

 private:
  Channel* channel_;
  std::vector<std::byte> body_;
  std::vector<WireReference> references_;
};

class MessageReader {
 public:
  MessageReader(const std::vector<std::byte>& body, std::vector<ResolvedReference>& references)
      : body_(body), references_(references) {}

  void Raw(void* data, std::size_t size);
  template <class T>
  T Pod() {
    T value;
    Raw(&value, sizeof value);
    return value;
  }
  // Throws std::bad_alloc when the string cannot be allocated.
  UniqueBstr Bstr();
  // A new reference to the interface `iid` of the referenced object, or null.
  ComPtr<IUnknown> Interface(REFIID iid);

 private:
  const std::vector<std::byte>& body_;
  std::vector<ResolvedReference>& references_;
  std::size_t offset_ = 0;
};

// How one value travels.
template <class T>
struct Wire {
  static_assert(std::is_arithmetic_v<T> || (std::is_class_v<T> && std::is_trivially_copyable_v<T>),
                "no wire form for this parameter type");
  using Storage = T;
  static void Write(MessageWriter& w, const T& value) { w.Pod(value); }
  static void Read(MessageReader& r, Storage& value) { value = r.Pod<T>(); }
  static T Pass(Storage& value) { return value; }
  static void Drop(T&) {}
};

template <>
struct Wire<BSTR> {
  using Storage = UniqueBstr;
  static void Write(MessageWriter& w, BSTR value) { w.Bstr(value); }
  static void Read(MessageReader& r, Storage& value) { value = r.Bstr(); }
  static BSTR Pass(Storage& value) { return value.get(); }
  static void Drop(BSTR& value) { SysFreeString(std::exchange(value, nullptr)); }
};

template <class I>
  requires std::is_base_of_v<IUnknown, I>
struct Wire<I*> {
  using Storage = ComPtr<I>;
  static void Write(MessageWriter& w, I* value) { w.Interface(value, I::iid); }
  static void Read(MessageReader& r, Storage& value) {
    // The reference was resolved for I::iid, so the pointer is an I*.
    value = Storage::Attach(reinterpret_cast<I*>(r.Interface(I::iid).Detach()));
  }
  static I* Pass(Storage& value) { return value.Get(); }
  static void Drop(I*& value) {
    if (I* p = std::exchange(value, nullptr)) p->Release();
  }
};

// A parameter: [in] by value, or [out] through a pointer to a value with a wire form.
template <class P>
struct Param {
  using Storage = typename Wire<P>::Storage;
  static void WriteRequest(MessageWriter& w, const P& value) { Wire<P>::Write(w, value); }
  static void ReadRequest(MessageReader& r, Storage& s) { Wire<P>::Read(r, s); }
  static P Pass(Storage& s) { return Wire<P>::Pass(s); }
  static void WriteReply(MessageWriter&, Storage&) {}
  static void ReadReply(MessageReader&, P) {}
};

template <class T>
concept OutTarget = std::is_pointer_v<T> && !std::is_same_v<T, BSTR> &&
                    !std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

template <class P>
  requires OutTarget<P>
struct Param<P> {
  using Value = std::remove_pointer_t<P>;
  struct Storage {
    bool present = false;
    Value value{};
    ~Storage() { Wire<Value>::Drop(value); }
  };
  static void WriteRequest(MessageWriter& w, P out) { w.Pod<std::uint8_t>(out != nullptr); }
  static void ReadRequest(MessageReader& r, Storage& s) { s.present = r.Pod<std::uint8_t>() != 0; }
  static P Pass(Storage& s) { return s.present ? &s.value : nullptr; }
  static void WriteReply(MessageWriter& w, Storage& s) {
    if (s.present) Wire<Value>::Write(w, s.value);
  }
  static void ReadReply(MessageReader& r, P out) {
    if (!out) return;
    typename Wire<Value>::Storage received{};
    Wire<Value>::Read(r, received);
    if constexpr (std::is_same_v<Value, BSTR>) *out = received.release();
    else if constexpr (std::is_pointer_v<Value>) *out = received.Detach();
    else *out = received;
  }
};

template <class M>
struct MethodTraits;
template <class I, class... P>
struct MethodTraits<HRESULT (I::*)(P...)> {
  using Interface = I;
  using Params = std::tuple<P...>;
};

// A call decoded on the receiving side, run later in the object's apartment.
class PendingCall {
 public:
  virtual ~PendingCall() = default;
  virtual HRESULT Run() = 0;
  virtual void WriteReply(MessageWriter& w) = 0;
};

template <class I, class... P>
class Invocation final : public PendingCall {
 public:
  using Method = HRESULT (I::*)(P...);
  Invocation(Method method, ComPtr<I> target, MessageReader& r)
      : method_(method), target_(std::move(target)) {
    std::apply([&](auto&... s) { (Param<P>::ReadRequest(r, s), ...); }, storage_);
  }
  HRESULT Run() override {
    return std::apply([&](auto&... s) { return (target_.Get()->*method_)(Param<P>::Pass(s)...); },
                      storage_);
  }
  void WriteReply(MessageWriter& w) override {
    std::apply([&](auto&... s) { (Param<P>::WriteReply(w, s), ...); }, storage_);
  }

 private:
  Method method_;
  ComPtr<I> target_;
  std::tuple<typename Param<P>::Storage...> storage_;
};

// What the runtime knows of a marshalled interface.
struct InterfaceDescriptor {
  IID iid;
  const char* name;
  std::size_t methodCount;
  // The proxy for this interface of a remote object; owned by `manager`.
  std::unique_ptr<class ProxyBase> (*makeProxy)(ProxyManager& manager);
  // Decodes a call of method `method` on `target` (an interface pointer for iid).
  std::unique_ptr<PendingCall> (*decodeCall)(std::size_t method, IUnknown* target,
                                              MessageReader& r);
};

void RegisterInterfaceDescriptor(const InterfaceDescriptor& descriptor);
const InterfaceDescriptor* FindInterfaceDescriptor(REFIID iid);

class ProxyBase {
 public:
  virtual ~ProxyBase() = default;
  virtual IUnknown* Interface() = 0;
};

// The shared part of every interface proxy of one remote object: identity, reference count and
// the route to the object. Callable from any thread.
class ProxyManagerCalls {
 public:
  static HRESULT QueryInterface(ProxyManager& m, REFIID riid, void** object);
  static ULONG AddRef(ProxyManager& m);
  static ULONG Release(ProxyManager& m);
  static HRESULT Invoke(ProxyManager& m, REFIID iid, std::size_t method,
                        const std::function<void(MessageWriter&)>& writeArguments,
                        const std::function<void(MessageReader&)>& readResults);
};

template <class I>
class Proxy : public I, public ProxyBase {
 public:
  explicit Proxy(ProxyManager& manager) : manager_(manager) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return ProxyManagerCalls::QueryInterface(manager_, riid, object);
  }
  ULONG AddRef() override { return ProxyManagerCalls::AddRef(manager_); }
  ULONG Release() override { return ProxyManagerCalls::Release(manager_); }
  IUnknown* Interface() override { return static_cast<I*>(this); }

 protected:
  template <auto Method, class... A>
  HRESULT Call(A... args) {
    using Traits = MethodTraits<decltype(Method)>;
    static_assert(std::is_same_v<typename Traits::Interface, I>);
    static const std::size_t index = MethodIndex<Method>();
    return CallWith<Method>(index, static_cast<typename Traits::Params*>(nullptr), args...);
  }

 private:
  template <auto Method>
  static std::size_t MethodIndex() {
    // Pointers to virtual members compare equal only at run time.
    std::size_t index = 0, found = SIZE_MAX;
    std::apply(
        [&](auto... m) {
          ((found = SameMethod(m, Method) && found == SIZE_MAX ? index : found, ++index), ...);
        },
        InterfaceInfo<I>::methods);
    return found;
  }
  template <class X, class Y>
  static bool SameMethod(X x, Y y) {
    if constexpr (std::is_same_v<X, Y>) return x == y;
    else return false;
  }
  template <auto Method, class... P, class... A>
  HRESULT CallWith(std::size_t index, std::tuple<P...>*, A... args) {
    return ProxyManagerCalls::Invoke(
        manager_, I::iid, index,
        [&](MessageWriter& w) { (Param<P>::WriteRequest(w, args), ...); },
        [&](MessageReader& r) { (Param<P>::ReadReply(r, args), ...); });
  }

  ProxyManager& manager_;
};

template <class I, std::size_t... N>
std::unique_ptr<PendingCall> DecodeCallOf(std::size_t method, IUnknown* target, MessageReader& r,
                                          std::index_sequence<N...>) {
  std::unique_ptr<PendingCall> call;
  auto make = [&](auto m) {
    using Traits = MethodTraits<decltype(m)>;
    [&]<class... P>(std::tuple<P...>*) {
      call = std::make_unique<Invocation<I, P...>>(
          m, ComPtr<I>(reinterpret_cast<I*>(target)), r);
    }(static_cast<typename Traits::Params*>(nullptr));
  };
  ((method == N ? (make(std::get<N>(InterfaceInfo<I>::methods)), true) : false) || ...);
  return call;
}

template <class I, class ProxyClass>
bool RegisterInterface() {
  constexpr std::size_t count = std::tuple_size_v<decltype(InterfaceInfo<I>::methods)>;
  RegisterInterfaceDescriptor({
      I::iid,
      InterfaceInfo<I>::name,
      count,
      [](ProxyManager& m) -> std::unique_ptr<ProxyBase> { return std::make_unique<ProxyClass>(m); },
      [](std::size_t method, IUnknown* target, MessageReader& r) {
        return DecodeCallOf<I>(method, target, r, std::make_index_sequence<count>{});
      },
  });
  return true;
}

}  // namespace platform::com
