/*
 * Builds waitable events from a mutex and a condition variable each, with handles looked up in one
 * process-wide table. Setting, resetting and waiting hold a shared_ptr to the event while they
 * work, so closing the handle meanwhile does not destroy it under them. The table's lock is
 * released before an event's lock is taken.
 */
#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

struct Event {
  std::mutex mutex;
  std::condition_variable signalled;
  bool manualReset = false;
  bool state = false;
};

// Handles are numbers into this table, never reused, so a closed handle fails instead of
// reaching freed memory, even when another thread still holds it.
class EventTable {
 public:
  HANDLE Add(std::shared_ptr<Event> event) {
    std::lock_guard lock(mutex_);
    // Raised before use, so the first handle is 0x1004 and does not clash with the null that
    // CreateEventW returns on failure.
    next_ += 4;
    events_.emplace(next_, std::move(event));
    return reinterpret_cast<HANDLE>(next_);
  }

  std::shared_ptr<Event> Find(HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto it = events_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == events_.end() ? nullptr : it->second;
  }

  bool Remove(HANDLE handle) {
    std::lock_guard lock(mutex_);
    return events_.erase(reinterpret_cast<std::uintptr_t>(handle)) != 0;
  }

 private:
  std::mutex mutex_;
  std::uintptr_t next_ = 0x1000;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Event>> events_;
};

EventTable& Events() {
  static auto* table = new EventTable;  // outlives every static destructor that might wait
  return *table;
}

}  // namespace

HANDLE CreateEventW(void* /*attributes*/, BOOL manualReset, BOOL initialState, const char16_t* name) {
  if (name != nullptr) return nullptr;
  auto event = std::make_shared<Event>();
  event->manualReset = manualReset != 0;
  event->state = initialState != 0;
  return Events().Add(std::move(event));
}

BOOL SetEvent(HANDLE handle) {
  const auto event = Events().Find(handle);
  if (!event) return 0;
  {
    // Changing the state under the lock keeps a waiter from missing it between its test and its
    // sleep.
    std::lock_guard lock(event->mutex);
    event->state = true;
  }
  event->signalled.notify_all();
  return 1;
}

BOOL ResetEvent(HANDLE handle) {
  const auto event = Events().Find(handle);
  if (!event) return 0;
  std::lock_guard lock(event->mutex);
  event->state = false;
  return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  const auto event = Events().Find(handle);
  if (!event) return WAIT_FAILED;
  std::unique_lock lock(event->mutex);
  // Tested before sleeping and after each wake, so a signalled event returns at once and a timeout
  // of 0 is a plain poll.
  const auto ready = [&] { return event->state; };
  if (milliseconds == INFINITE) {
    event->signalled.wait(lock, ready);
  } else if (!event->signalled.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  // Still under the lock, so one SetEvent lets at most one waiter through an auto-reset event; the
  // others go back to waiting.
  if (!event->manualReset) event->state = false;
  return WAIT_OBJECT_0;
}

// A waiter that is already blocked is not woken, and SetEvent can no longer reach its event.
BOOL CloseHandle(HANDLE handle) { return Events().Remove(handle) ? 1 : 0; }
