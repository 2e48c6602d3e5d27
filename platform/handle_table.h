#pragma once
// Numbered handles for objects of the platform layer. Numbers are never reused, so a closed
// handle fails its lookup instead of reaching freed memory, even when another thread still holds
// it. Safe from any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace platform {

template <class Handle, class Value>
class HandleTable {
 public:
  Handle Add(Value value) {
    std::lock_guard lock(mutex_);
    next_ += 4;
    values_.emplace(next_, std::move(value));
    return reinterpret_cast<Handle>(next_);
  }

  std::optional<Value> Find(Handle handle) {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

  bool Remove(Handle handle) {
    std::lock_guard lock(mutex_);
    return values_.erase(reinterpret_cast<std::uintptr_t>(handle)) != 0;
  }

 private:
  std::mutex mutex_;
  std::uintptr_t next_ = 0x1000;
  std::unordered_map<std::uintptr_t, Value> values_;
};

}  // namespace platform
