#pragma once
// The one reference count of the COM objects written in C++: AddRef and Release for every
// interface `Base` derives from. The last Release deletes the object as `Derived`, whose
// destructor does any clean-up of its own. Counts are atomic, so references may be taken and
// dropped from any thread. A new object holds no reference: its creator takes the first one.

#include <atomic>
#include <utility>

#include "platform/types.h"

namespace platform::com {

template <class Derived, class Base>
class RefCounted : public Base {
 public:
  template <class... Args>
  explicit RefCounted(Args&&... args) : Base(std::forward<Args>(args)...) {}

  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  ~RefCounted() = default;

  // Adds a reference unless the count already reached zero (the object is going away); for a
  // table that finds its objects through raw pointers.
  bool TryAddRef() {
    ULONG n = refs_.load(std::memory_order_relaxed);
    while (n != 0) {
      if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }

 private:
  std::atomic<ULONG> refs_{0};
};

}  // namespace platform::com
