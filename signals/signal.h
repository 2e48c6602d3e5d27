#pragma once
// A thread-safe signal. Slots are called on the emitting thread, in connection order, without any lock
// held, so a slot may connect, disconnect or emit again, and may even destroy the object that owns the
// signal: an emission holds the slot table and a copy of the running slot until it ends.
//
// During an emission a cursor walks the slot ids in order: a slot connected meanwhile (it gets a larger
// id) is called by that same emission; a slot disconnected before the cursor reaches it is skipped.
// An exception thrown by a slot leaves the emission; the slots after it are not called.
//
// Thread safety: Connect, Disconnect and emission may run on any thread at the same time. Each table
// operation holds a spin lock for a few vector operations only; slots never run under it.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "signals/connection.h"
#include "signals/slot.h"

namespace signals {
namespace detail {

// Busy-waits; held only for a few vector operations.
class spin_lock {
 public:
  void lock() noexcept {
    while (state_.exchange(1, std::memory_order_acquire) != 0) {
    }
  }
  void unlock() noexcept { state_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t> state_{0};
};

// The slot table shared by a signal, its running emissions and (weakly) its connections.
template <class Sig>
class signal_impl final : public signal_impl_base {
 public:
  using slot_type = slot<Sig>;

  // Adds `s` after every connected slot and returns its id. On failure the table is unchanged.
  uint64_t Connect(slot_type&& s) {
    std::lock_guard guard(lock_);
    slots_.push_back(std::move(s));
    try {
      ids_.push_back(next_id_);
    } catch (...) {
      s = std::move(slots_.back());  // destroyed by the caller, outside the lock
      slots_.pop_back();
      throw;
    }
    return next_id_++;
  }

  void Disconnect(uint64_t id) noexcept override {
    slot_type removed;  // destroyed after the lock is released: its functor may disconnect too
    std::lock_guard guard(lock_);
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (it == ids_.end() || *it != id) return;
    const auto index = it - ids_.begin();
    ids_.erase(it);
    removed = std::move(slots_[index]);
    slots_.erase(slots_.begin() + index);
  }

  // Copies into `out` (empty) the first slot whose id is at least `cursor` and moves the cursor past it;
  // `hint` is where that slot was last time, so an unchanged table costs no search.
  bool NextSlot(slot_type& out, std::size_t& hint, uint64_t& cursor) {
    std::lock_guard guard(lock_);
    std::size_t index = hint;
    if (index >= ids_.size() || ids_[index] != cursor) {
      if (cursor >= next_id_) return false;
      const auto it = std::lower_bound(ids_.begin(), ids_.end(), cursor);
      if (it == ids_.end()) return false;
      index = it - ids_.begin();
    }
    out = slots_[index];
    cursor = index + 1 < ids_.size() ? ids_[index + 1] : ids_[index] + 1;
    hint = index + 1;
    return true;
  }

 private:
  spin_lock lock_;
  std::vector<slot_type> slots_;  // in connection order
  std::vector<uint64_t> ids_;     // id of each slot, same index; strictly ascending
  uint64_t next_id_ = 1;
};

}  // namespace detail

template <class Sig>
class signal;

template <class R, class... Args>
class signal<R(Args...)> {
 public:
  // void for a void signal, else the last called slot's result (empty when no slot ran).
  using result_type = std::conditional_t<std::is_void_v<R>, void, std::optional<R>>;

  signal() : impl_(std::make_shared<detail::signal_impl<R(Args...)>>()) {}
  signal(const signal&) = delete;
  signal& operator=(const signal&) = delete;

  template <class F>
  connection Connect(F&& f) {
    const uint64_t id = impl_->Connect(slot_type(std::forward<F>(f)));
    return connection(impl_, id);
  }

  result_type operator()(const Args&... args) const {
    const auto table = impl_;
    slot_type current;
    std::size_t hint = 0;
    uint64_t cursor = 1;
    // Each copy is dropped before the next table operation, so its functor is never destroyed under
    // the lock (it may hold the last reference to something that disconnects from this signal).
    if constexpr (std::is_void_v<R>) {
      while (table->NextSlot(current, hint, cursor)) {
        current(args...);
        current = slot_type();
      }
    } else {
      std::optional<R> result;
      while (table->NextSlot(current, hint, cursor)) {
        result.emplace(current(args...));
        current = slot_type();
      }
      return result;
    }
  }

 private:
  using slot_type = detail::slot<R(Args...)>;

  std::shared_ptr<detail::signal_impl<R(Args...)>> impl_;
};

}  // namespace signals
