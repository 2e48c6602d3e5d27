#pragma once
// Reference counting and QueryInterface for objects written in C++.
//
// A class implements its interfaces and names them:
//
//   class Options : public IOptions {
//    public:
//     using Interfaces = platform::com::Implements<IOptions>;
//     HRESULT get_Value(int* value) override;   // IUnknown is left to the wrapper
//   };
//
// ComObject<Options> adds a reference count and QueryInterface that answers IUnknown and exactly
// the listed interfaces (E_NOINTERFACE otherwise, E_POINTER for a null output). AggregatedObject
// is the same class living inside an outer object: its interfaces delegate IUnknown to the outer
// one, and the outer object holds the aggregate's own, non-delegating IUnknown.
// Both count through RefCounted, so references may be taken and dropped from any thread.

#include <new>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/ref_counted.h"

namespace platform::com {

template <class First, class... Rest>
struct Implements {
  // Finds `riid` among the interfaces (IUnknown excluded) and adds a reference through it.
  template <class T>
  static HRESULT QueryListed(T* self, REFIID riid, void** object) {
    *object = nullptr;
    (Try<First>(self, riid, object) || ... || Try<Rest>(self, riid, object));
    if (!*object) return E_NOINTERFACE;
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
  }
  // IUnknown through the first interface, so one object has one identity.
  template <class T>
  static IUnknown* Identity(T* self) {
    return static_cast<First*>(self);
  }

 private:
  template <class I, class T>
  static bool Try(T* self, REFIID riid, void** object) {
    if (riid != I::iid) return false;
    *object = static_cast<IUnknown*>(static_cast<I*>(self));
    return true;
  }
};

template <class T>
class ComObject final : public RefCounted<ComObject<T>, T> {
 public:
  template <class... Args>
  explicit ComObject(Args&&... args) : RefCounted<ComObject<T>, T>(std::forward<Args>(args)...) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IUnknown::iid) {
      *object = T::Interfaces::Identity(this);
      this->AddRef();
      return S_OK;
    }
    return T::Interfaces::QueryListed(this, riid, object);
  }
};

// Creates a ComObject<T> holding one reference; throws what T's constructor throws.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
  return ComPtr<T>(new ComObject<T>(std::forward<Args>(args)...));
}

template <class T>
class AggregatedObject final : public RefCounted<AggregatedObject<T>, IUnknown> {
 public:
  template <class... Args>
  explicit AggregatedObject(IUnknown* outer, Args&&... args)
      : inner_(outer, std::forward<Args>(args)...) {}

  // The non-delegating IUnknown: the outer object's only way to reach the inner interfaces.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IUnknown::iid) {
      *object = static_cast<IUnknown*>(this);
      this->AddRef();
      return S_OK;
    }
    return T::Interfaces::QueryListed(&inner_, riid, object);
  }

 private:
  class Contained final : public T {
   public:
    template <class... Args>
    explicit Contained(IUnknown* outer, Args&&... args)
        : T(std::forward<Args>(args)...), outer_(outer) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
      return outer_->QueryInterface(riid, object);
    }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }

   private:
    IUnknown* outer_;  // not counted: the outer object owns us
  };

  Contained inner_;
};

}  // namespace platform::com
