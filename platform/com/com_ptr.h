#pragma once
// ComPtr<T>: owns one reference to a COM interface pointer. Copying adds a reference, moving
// transfers it, destruction releases it. Not synchronised: one owner thread at a time.

#include <utility>

#include "platform/com/unknown.h"

namespace platform::com {

// The IUnknown to count through; a class implementing several interfaces names them in
// `Interfaces` (object.h), and counts through the first.
template <class T>
IUnknown* CountedUnknown(T* p) {
  if constexpr (requires { typename T::Interfaces; }) return T::Interfaces::Identity(p);
  else return p;
}

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to `p`.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) CountedUnknown(p_)->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
  ComPtr(ComPtr<U>&& other) noexcept : p_(other.Detach()) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  // Adopts a reference the caller already owns.
  static ComPtr Attach(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }
  // Hands the reference to the caller.
  [[nodiscard]] T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) CountedUnknown(p)->Release();
  }
  // Releases what is held and gives the slot to a call that returns a new reference.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // QueryInterface for U.
  template <class U>
  HRESULT As(ComPtr<U>* out) const {
    if (!p_) return E_POINTER;
    return CountedUnknown(p_)->QueryInterface(U::iid, out->PutVoid());
  }
  // Copies a new reference into an [out] parameter.
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) CountedUnknown(p_)->AddRef();
    return S_OK;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

}  // namespace platform::com
