#pragma once
// Type-erased slot storage. A slot keeps its functor in a 32-byte buffer inside the slot value when the
// functor's proxy (a vtable pointer plus the functor, so on 64-bit a functor of up to 24 bytes: a few
// pointers, or a shared_ptr plus a pointer) fits and moves without throwing; otherwise on the heap.
// Slot values are not thread-safe on their own; the signal's table guards them.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace signals::detail {

class base_function_proxy {
 public:
  // Destroys the proxy; `free_storage` also frees its heap block (false for a proxy in a slot's buffer).
  virtual void Destroy(bool free_storage) noexcept = 0;
  // Copy-constructs this proxy into `buffer` when it fits there, else into a new heap block.
  virtual base_function_proxy* CopyTo(void* buffer) const = 0;
  // Move-constructs a proxy that lives in a slot's buffer into another slot's `buffer`.
  virtual base_function_proxy* MoveTo(void* buffer) noexcept = 0;

 protected:
  ~base_function_proxy() = default;
};

template <class Sig>
class function_proxy;

template <class R, class... Args>
class function_proxy<R(Args...)> : public base_function_proxy {
 public:
  virtual R Invoke(const Args&... args) = 0;

 protected:
  ~function_proxy() = default;
};

inline constexpr std::size_t kSlotBufferSize = 32;
inline constexpr std::size_t kSlotBufferAlign = alignof(std::max_align_t);

template <class F, class R, class... Args>
class function_proxy_impl final : public function_proxy<R(Args...)> {
 public:
  template <class G>
  explicit function_proxy_impl(G&& f) : f_(std::forward<G>(f)) {}

  static constexpr bool kFitsInline = sizeof(F) + sizeof(void*) <= kSlotBufferSize &&
                                      alignof(F) <= kSlotBufferAlign &&
                                      std::is_nothrow_move_constructible_v<F>;

  // Builds a proxy for `f` in `buffer` when it fits, else on the heap.
  template <class G>
  static function_proxy<R(Args...)>* Create(void* buffer, G&& f) {
    if constexpr (kFitsInline) {
      return ::new (buffer) function_proxy_impl(std::forward<G>(f));
    } else {
      return new function_proxy_impl(std::forward<G>(f));
    }
  }

  void Destroy(bool free_storage) noexcept override {
    if (free_storage) {
      delete this;
    } else {
      this->~function_proxy_impl();
    }
  }
  base_function_proxy* CopyTo(void* buffer) const override { return Create(buffer, f_); }
  // A heap proxy never moves: its slot hands over the pointer instead.
  base_function_proxy* MoveTo(void* buffer) noexcept override {
    if constexpr (kFitsInline) {
      return ::new (buffer) function_proxy_impl(std::move(f_));
    } else {
      return this;
    }
  }
  R Invoke(const Args&... args) override { return f_(args...); }

 private:
  F f_;
};

// The element of a signal's slot table: an inline buffer and the active proxy (null when empty).
template <class Sig>
class slot;

template <class R, class... Args>
class slot<R(Args...)> {
 public:
  using proxy_type = function_proxy<R(Args...)>;

  slot() = default;

  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, slot>)
  explicit slot(F&& f)
      : proxy_(function_proxy_impl<std::decay_t<F>, R, Args...>::Create(buffer_, std::forward<F>(f))) {}

  slot(const slot& other) : proxy_(other.proxy_ ? Copy(other) : nullptr) {}
  slot(slot&& other) noexcept { Take(other); }
  slot& operator=(const slot& other) {
    if (this != &other) {
      Reset();
      if (other.proxy_) proxy_ = Copy(other);
    }
    return *this;
  }
  slot& operator=(slot&& other) noexcept {
    if (this != &other) {
      Reset();
      Take(other);
    }
    return *this;
  }
  ~slot() { Reset(); }

  R operator()(const Args&... args) const { return proxy_->Invoke(args...); }
  explicit operator bool() const { return proxy_ != nullptr; }

 private:
  bool IsInline() const { return static_cast<const void*>(proxy_) == buffer_; }

  proxy_type* Copy(const slot& other) { return static_cast<proxy_type*>(other.proxy_->CopyTo(buffer_)); }

  void Take(slot& other) noexcept {
    if (!other.proxy_) return;
    if (other.IsInline()) {
      proxy_ = static_cast<proxy_type*>(other.proxy_->MoveTo(buffer_));
      other.Reset();
    } else {
      proxy_ = std::exchange(other.proxy_, nullptr);
    }
  }

  void Reset() noexcept {
    if (!proxy_) return;
    const bool free_storage = !IsInline();
    std::exchange(proxy_, nullptr)->Destroy(free_storage);
  }

  alignas(kSlotBufferAlign) std::byte buffer_[kSlotBufferSize];
  proxy_type* proxy_ = nullptr;
};

}  // namespace signals::detail
