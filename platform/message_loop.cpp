/*
 * Gives a thread a message queue with its windows, timers and quit request, and the calls that
 * retrieve and dispatch from it. Any thread posts through the registry or its own cache of the
 * last target; the owner thread takes posted messages first, then a quit, then due timers, and
 * calls the window's procedure. The owner waits on a condition variable, or through an outside
 * loop that watches a descriptor. Where both locks are needed, the registry's is taken before the
 * queue's, and neither is held while a window or timer procedure runs, so procedures may call back
 * in here.
 */
#include "platform/message_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "platform/thread_checker.h"

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the timerfd's clock too

struct ThreadQueue;

// Owned by its queue's `windows` map; the registry and `lastOwnWindow` hold plain pointers, which
// must be cleared before the window is freed.
struct Window {
  HWND hwnd;
  WNDPROC proc;
  ThreadQueue* queue;
  LONG_PTR userData = 0;
  bool destroying = false;
};

// Identified by `hwnd` and `id` together; a null `hwnd` marks a timer of the thread itself.
struct Timer {
  HWND hwnd;
  UINT_PTR id;
  Clock::duration period;
  TIMERPROC proc;
  Clock::time_point due;
};

// A null `hwnd` accepts messages for any window or none, HWND_THREAD_ONLY just those without a
// window. The range 0 to 0 accepts every message number, and a posted WM_QUIT passes whatever the
// filter says.
struct Filter {
  HWND hwnd;
  UINT min;
  UINT max;

  bool MatchesWindow(HWND target) const {
    return hwnd == nullptr || (hwnd == HWND_THREAD_ONLY ? target == nullptr : target == hwnd);
  }
  bool MatchesMessage(UINT message) const {
    return (min == 0 && max == 0) || (message >= min && message <= max);
  }
  bool Matches(const MSG& msg) const {
    return msg.message == WM_QUIT || (MatchesWindow(msg.hwnd) && MatchesMessage(msg.message));
  }
};

// The coarse clock is cheap enough to read for each message, at the price of kernel tick
// resolution. The cast lets the count wrap around.
DWORD TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<DWORD>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// One per thread that asked for it. Posters on any thread touch only the part under `mutex`; they
// reach it through the registry, or through a cached shared_ptr that keeps it alive after its
// thread has ended (it is `closed` then).
struct ThreadQueue : std::enable_shared_from_this<ThreadQueue> {
  explicit ThreadQueue(DWORD id) : threadId(id) {}
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  const DWORD threadId;

  // Guarded by mutex.
  std::mutex mutex;
  std::condition_variable wake;
  // Grows by doubling and keeps its capacity: no allocation per message once a thread's usual
  // backlog has been seen.
  boost::circular_buffer<MSG> posted{64};
  std::uint64_t postCount = 0;  // lets a waiter tell that something arrived
  bool waiting = false;
  bool quitRequested = false;
  int quitCode = 0;
  int eventFd = -1;  // readable while `posted` holds messages or a quit waits
  bool signalled = false;
  std::uint64_t windowsGone = 0;  // counts destroyed windows, so cached handles can be trusted
  bool closed = false;            // the thread has ended

  // Owner thread only.
  platform::ThreadChecker owner;
  std::unordered_map<HWND, std::unique_ptr<Window>> windows;
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimerId = 1;
  int timerFd = -1;  // armed for the earliest timer
  int pollFd = -1;   // epoll set of eventFd and timerFd, handed to outside loops
  std::function<void(int)> customWait;  // of SetMessageWait

  // With `mutex` held.
  void UpdateSignal() {
    // Until GetMessageQueueFd makes the descriptor there is nothing to signal; it calls this again
    // then, to catch up with a backlog.
    if (eventFd < 0) return;
    const bool wanted = !posted.empty() || quitRequested;
    // A system call is spent only when the state changes, so a burst of posts writes once.
    if (wanted == signalled) return;
    std::uint64_t value = 1;
    // A non-blocking eventfd used as a flag: these only fail if it is already in the wanted state.
    if (wanted) {
      (void)!write(eventFd, &value, sizeof value);
    } else {
      (void)!read(eventFd, &value, sizeof value);
    }
    signalled = wanted;
  }

  // Has to follow each change to `timers`, or an outside loop sleeps past a due time. The
  // descriptor is never read: setting it again clears an old expiration.
  void ArmTimerFd() const {
    DCHECK_CALLED_ON_VALID_THREAD(owner);
    if (timerFd < 0) return;
    itimerspec due{};  // all zero disarms
    auto earliest = std::min_element(timers.begin(), timers.end(),
                                     [](const Timer& a, const Timer& b) { return a.due < b.due; });
    if (earliest != timers.end()) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          earliest->due.time_since_epoch())
                          .count();
      // A due time 5.25 s after boot becomes 5 s and 250000000 ns. The time is absolute, so one
      // already past makes the descriptor readable at once.
      due.it_value.tv_sec = ns / 1000000000;
      due.it_value.tv_nsec = ns % 1000000000;  // never all zero: a due time lies after boot
    }
    timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &due, nullptr);
  }

  // With `mutex` held: the message is queued and whoever watches is woken.
  void Enqueue(const MSG& msg) {
    // A full circular buffer would overwrite its oldest message, so it grows first: 64, 128, 256.
    if (posted.full()) posted.set_capacity(std::max<std::size_t>(posted.capacity() * 2, 64));
    posted.push_back(msg);
    ++postCount;
    UpdateSignal();
    // Only the owner thread ever waits on `wake`, so one notification is enough.
    if (waiting) wake.notify_one();
  }

  std::optional<Clock::time_point> NextDue(const Filter& filter) const {
    DCHECK_CALLED_ON_VALID_THREAD(owner);
    std::optional<Clock::time_point> due;
    // With WM_TIMER filtered out no timer can end the wait, so GetMessageW then waits for posts
    // alone.
    if (!filter.MatchesMessage(WM_TIMER)) return due;
    for (const Timer& timer : timers) {
      if (filter.MatchesWindow(timer.hwnd) && (!due || timer.due < *due)) due = timer.due;
    }
    return due;
  }

  // The next message by the retrieval order, if any; `postCountSeen` tells GetMessageW what it has
  // already looked at.
  bool Take(MSG* msg, const Filter& filter, bool remove, std::uint64_t* postCountSeen = nullptr) {
    DCHECK_CALLED_ON_VALID_THREAD(owner);
    {
      std::lock_guard lock(mutex);
      // Read under the same lock as the search: a message posted after the search raises the count
      // above this value, and GetMessageW does not fall asleep over it.
      if (postCountSeen) *postCountSeen = postCount;
      auto it = std::find_if(posted.begin(), posted.end(),
                             [&](const MSG& m) { return filter.Matches(m); });
      if (it != posted.end()) {
        *msg = *it;
        if (remove) {
          // Without a filter the match is the first message, and pop_front moves no others.
          if (it == posted.begin()) {
            posted.pop_front();
          } else {
            posted.erase(it);
          }
          UpdateSignal();
        }
        return true;
      }
      // The quit is a flag, not a queued message, so it comes after all matching posted messages
      // and ignores the filter. Several requests merge into one.
      if (quitRequested) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode), 0, TickCount()};
        if (remove) {
          quitRequested = false;
          UpdateSignal();
        }
        return true;
      }
    }
    // Timers belong to the owner thread, so the lock is not needed from here on. They are reached
    // only when nothing posted matches, so steady posting holds them back.
    if (!filter.MatchesMessage(WM_TIMER)) return false;
    const auto now = Clock::now();
    Timer* due = nullptr;
    for (Timer& timer : timers) {
      // Of several due timers the one due longest goes first, so a short period cannot starve the
      // others.
      if (timer.due <= now && filter.MatchesWindow(timer.hwnd) && (!due || timer.due < due->due)) {
        due = &timer;
      }
    }
    if (!due) return false;
    *msg = MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), TickCount()};
    if (remove) {
      // The next period counts from now and missed ones are dropped: a 100 ms timer due at 1000 ms
      // but taken at 1350 ms gives one message and is next due at 1450 ms. Without removal the
      // timer simply stays due.
      due->due = now + due->period;
      ArmTimerFd();
    }
    return true;
  }

  // A snapshot that lets PumpPendingMessages limit its work; posts from other threads can outdate
  // it at once.
  std::size_t PendingCount() {
    DCHECK_CALLED_ON_VALID_THREAD(owner);
    const auto now = Clock::now();
    std::size_t count = static_cast<std::size_t>(
        std::count_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.due <= now; }));
    std::lock_guard lock(mutex);
    return count + posted.size() + (quitRequested ? 1 : 0);
  }

  void KillTimers(HWND hwnd) {
    DCHECK_CALLED_ON_VALID_THREAD(owner);
    std::erase_if(timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    ArmTimerFd();
  }
};

// Every live window and queue, for calls that come from other threads.
struct Registry {
  // Holding it, even shared, keeps the listed windows and queues alive, since both are unlisted
  // under the exclusive lock before they are freed.
  std::shared_mutex mutex;
  std::unordered_map<HWND, Window*> windows;
  std::unordered_map<DWORD, ThreadQueue*> threads;
};

Registry& TheRegistry() {
  static auto* registry = new Registry;  // never destroyed: threads may end after static teardown
  return *registry;
}

// Handles above 32 bits never collide with X11 window ids, which also travel as HWND.
std::atomic<std::uintptr_t> nextHandle{std::uintptr_t{1} << 32};

// Ids are this process's own count, not the kernel's thread ids. They start at 1, so 0 can mean
// that a thread has none yet.
std::atomic<DWORD> nextThreadId{1};
thread_local DWORD currentThreadId = 0;
thread_local ThreadQueue* currentQueue = nullptr;
// The window a thread dispatched to or looked up last: most messages go to the same window.
thread_local Window* lastOwnWindow = nullptr;

// Takes the thread's queue and its remaining windows down when the thread ends.
struct QueueReaper {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueReaper() {
    // Empty when the thread never needed a queue.
    if (!queue) return;
    DCHECK_CALLED_ON_VALID_THREAD(queue->owner);
    {
      // Unlisting comes first: posters already inside the shared lock finish, and later ones no
      // longer find the queue. The remaining windows go without WM_DESTROY or WM_NCDESTROY.
      Registry& registry = TheRegistry();
      std::unique_lock lock(registry.mutex);
      registry.threads.erase(queue->threadId);
      for (const auto& [hwnd, window] : queue->windows) registry.windows.erase(hwnd);
    }
    {
      std::lock_guard lock(queue->mutex);
      queue->closed = true;
      queue->posted.set_capacity(0);  // a poster's cache may keep the queue a while
      for (int* fd : {&queue->pollFd, &queue->eventFd, &queue->timerFd}) {
        if (*fd >= 0) close(std::exchange(*fd, -1));
      }
    }
    lastOwnWindow = nullptr;
    queue->windows.clear();
    currentQueue = nullptr;
  }
};
thread_local QueueReaper reaper;

// Where this thread posted last, so a run of posts to one window skips the registry.
struct PostCache {
  HWND hwnd = nullptr;
  // Shared ownership, because the target thread may end while this cache still points at its
  // queue.
  std::shared_ptr<ThreadQueue> queue;
  std::uint64_t windowsGone = 0;
};
thread_local PostCache postCache;

ThreadQueue* ExistingQueue() { return currentQueue; }

// Makes the queue on first use. It becomes a target for PostThreadMessageW only from then on, and
// the reaper owns it until the thread ends.
ThreadQueue& CurrentQueue() {
  if (currentQueue) return *currentQueue;
  auto queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
  {
    Registry& registry = TheRegistry();
    std::unique_lock lock(registry.mutex);
    registry.threads.emplace(queue->threadId, queue.get());
  }
  currentQueue = queue.get();
  reaper.queue = std::move(queue);
  return *currentQueue;
}

// Finds windows of the calling thread only. The functions built on it therefore treat another
// thread's window like one that does not exist.
Window* FindOwnWindow(HWND hwnd) {
  if (lastOwnWindow && lastOwnWindow->hwnd == hwnd) return lastOwnWindow;
  ThreadQueue* queue = ExistingQueue();
  if (!queue || !hwnd) return nullptr;
  auto it = queue->windows.find(hwnd);
  if (it == queue->windows.end()) return nullptr;
  lastOwnWindow = it->second.get();
  return lastOwnWindow;
}

// `sendDestroy` is false when WM_NCCREATE refused the window: it then gets only WM_NCDESTROY.
BOOL Destroy(Window& window, bool sendDestroy) {
  // A procedure that calls DestroyWindow again while handling WM_DESTROY or WM_NCDESTROY gets
  // FALSE here instead of a second teardown.
  if (window.destroying) return FALSE;
  window.destroying = true;
  const HWND hwnd = window.hwnd;
  ThreadQueue& queue = *window.queue;
  // The window is still registered, so its procedure can use it fully; messages it posts to itself
  // now are discarded below.
  if (sendDestroy) window.proc(hwnd, WM_DESTROY, 0, 0);
  {
    Registry& registry = TheRegistry();
    std::unique_lock lock(registry.mutex);
    // Must precede the purge of the queue, or a poster could still find the window and leave a
    // message behind.
    registry.windows.erase(hwnd);
  }
  {
    std::lock_guard lock(queue.mutex);
    queue.posted.erase(std::remove_if(queue.posted.begin(), queue.posted.end(),
                                      [&](const MSG& m) { return m.hwnd == hwnd; }),
                       queue.posted.end());
    // Raised under the same lock as the purge, so a post through a cache either came before and
    // was purged, or sees the new count and asks the registry, which no longer knows the window.
    ++queue.windowsGone;
    queue.UpdateSignal();
  }
  // SetTimer refuses a window marked `destroying`, so no new timer can appear after this.
  queue.KillTimers(hwnd);
  // The window's user data can still be read in this last message, though IsWindow already says
  // FALSE.
  window.proc(hwnd, WM_NCDESTROY, 0, 0);
  if (lastOwnWindow == &window) lastOwnWindow = nullptr;
  // Frees the window; `window` must not be used after this.
  queue.windows.erase(hwnd);
  return TRUE;
}

}  // namespace

DWORD GetCurrentThreadId() {
  if (currentThreadId == 0) currentThreadId = nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return currentThreadId;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) {
    // Makes sure the thread has a queue, without which the post to itself would fail.
    CurrentQueue();
    return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  }
  const MSG msg{hwnd, message, wParam, lParam, TickCount()};
  // The quick path takes one queue lock and no registry lock. The destruction of any window of
  // that queue, not just this one, makes the cache stale and sends the post through the registry
  // once more.
  if (postCache.hwnd == hwnd) {
    ThreadQueue& queue = *postCache.queue;
    std::lock_guard lock(queue.mutex);
    if (!queue.closed && queue.windowsGone == postCache.windowsGone) {  // the window still lives
      queue.Enqueue(msg);
      return TRUE;
    }
  }
  Registry& registry = TheRegistry();
  // Held until the message is queued, so neither the window nor its queue can vanish in between.
  std::shared_lock registryLock(registry.mutex);
  auto it = registry.windows.find(hwnd);
  if (it == registry.windows.end()) return FALSE;
  ThreadQueue& queue = *it->second->queue;
  std::lock_guard lock(queue.mutex);
  queue.Enqueue(msg);
  postCache = PostCache{hwnd, queue.shared_from_this(), queue.windowsGone};
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  Registry& registry = TheRegistry();
  std::shared_lock registryLock(registry.mutex);
  auto it = registry.threads.find(threadId);
  // A thread that has not made a queue yet cannot be posted to.
  if (it == registry.threads.end()) return FALSE;
  ThreadQueue& queue = *it->second;
  std::lock_guard lock(queue.mutex);
  queue.Enqueue(MSG{nullptr, message, wParam, lParam, TickCount()});
  return TRUE;
}

// Acts on the calling thread's own queue, whose only possible waiter is this same running thread,
// so no wake-up is sent. A later call replaces the exit code of one not yet retrieved.
void PostQuitMessage(int exitCode) {
  ThreadQueue& queue = CurrentQueue();
  std::lock_guard lock(queue.mutex);
  queue.quitRequested = true;
  queue.quitCode = exitCode;
  queue.UpdateSignal();
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax) {
  ThreadQueue& queue = CurrentQueue();
  // Returns -1, which a loop testing only for nonzero takes for a message, so callers passing a
  // window must check for it.
  if (hwnd && hwnd != HWND_THREAD_ONLY && !FindOwnWindow(hwnd)) return -1;
  const Filter filter{hwnd, msgFilterMin, msgFilterMax};
  const bool unfiltered = !hwnd && msgFilterMin == 0 && msgFilterMax == 0;
  for (;;) {
    std::uint64_t seen = 0;
    if (queue.Take(msg, filter, true, &seen)) return msg->message == WM_QUIT ? 0 : 1;
    // The descriptor is readable for any message. With a filter, a message that does not match
    // would keep it readable and the loop would spin, so filtered calls use the condition
    // variable.
    if (unfiltered && queue.customWait) {
      // A copy: the wait may replace itself.
      if (const int fd = platform::GetMessageQueueFd(); fd >= 0) {
        auto wait = queue.customWait;
        wait(fd);
        // The outside wait may return for its own reasons, so the queue is simply looked at again.
        continue;
      }
    }
    const auto due = queue.NextDue(filter);
    std::unique_lock lock(queue.mutex);
    queue.waiting = true;
    // Any post ends the wait, matching or not, and the loop then searches again. If Take saw count
    // 7 and a post made it 8 before this lock was taken, the condition already holds and there is
    // no sleep.
    const auto arrived = [&] { return queue.postCount != seen; };
    if (due) {
      queue.wake.wait_until(lock, *due, arrived);
    } else {
      queue.wake.wait(lock, arrived);
    }
    queue.waiting = false;
  }
}

// Never waits, and reports WM_QUIT with TRUE like any other message, so callers must look for it
// themselves.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg) {
  ThreadQueue& queue = CurrentQueue();
  if (hwnd && hwnd != HWND_THREAD_ONLY && !FindOwnWindow(hwnd)) return FALSE;
  return queue.Take(msg, Filter{hwnd, msgFilterMin, msgFilterMax}, (removeMsg & PM_REMOVE) != 0);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    // Only the procedure of a live timer is called, never an address that came in a message.
    ThreadQueue* queue = ExistingQueue();
    if (!queue) return 0;
    const auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    // Handle, id and procedure must all match, so a timer killed or given another procedure after
    // its message was retrieved is not called.
    const bool live = std::any_of(queue->timers.begin(), queue->timers.end(), [&](const Timer& t) {
      return t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc;
    });
    if (live) proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  Window* window = FindOwnWindow(msg->hwnd);
  if (!window) return 0;
  // The procedure may destroy its window, so nothing here touches `window` after the call.
  return window->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// A plain call on the same stack, ahead of anything queued. It does not cross threads: for another
// thread's window the result is 0 and nothing is delivered.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* window = FindOwnWindow(hwnd);
  return window ? window->proc(hwnd, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM, LPARAM) {
  switch (message) {
    // CreateMessageWindow takes 0 as a refusal, so a procedure that passes this message on needs
    // TRUE here; for WM_CREATE the default 0 already means success.
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

BOOL DestroyWindow(HWND hwnd) {
  Window* window = FindOwnWindow(hwnd);
  return window ? Destroy(*window, true) : FALSE;
}

// Works for windows of every thread, but the answer for another thread's window can be outdated on
// return.
BOOL IsWindow(HWND hwnd) {
  Registry& registry = TheRegistry();
  std::shared_lock lock(registry.mutex);
  return registry.windows.contains(hwnd) ? TRUE : FALSE;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  Window* window = FindOwnWindow(hwnd);
  return window && index == GWLP_USERDATA ? window->userData : 0;
}

// Returns the previous value, so 0 can mean a first setting as well as a failure.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  Window* window = FindOwnWindow(hwnd);
  if (!window || index != GWLP_USERDATA) return 0;
  return std::exchange(window->userData, value);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapse, TIMERPROC timerProc) {
  ThreadQueue* queue = nullptr;
  if (hwnd) {
    Window* window = FindOwnWindow(hwnd);
    if (!window || window->destroying) return 0;
    queue = window->queue;
  } else {
    queue = &CurrentQueue();
  }
  // An elapse of 0 becomes the shortest allowed period.
  const auto period =
      std::chrono::milliseconds(std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  const auto due = Clock::now() + period;
  auto it = std::find_if(queue->timers.begin(), queue->timers.end(), [&](const Timer& t) {
    return t.hwnd == hwnd && t.id == idEvent;
  });
  // An existing timer is restarted in place with its new period and procedure.
  if (it != queue->timers.end() && (hwnd || idEvent != 0)) {
    it->period = period;
    it->proc = timerProc;
    it->due = due;
  } else {
    // An id that names no running thread timer is not kept; the caller must use the number
    // returned.
    if (!hwnd) idEvent = queue->nextThreadTimerId++;
    queue->timers.push_back(Timer{hwnd, idEvent, period, timerProc, due});
  }
  queue->ArmTimerFd();
  // 0 would mean failure, so a window timer with id 0 reports 1. It is still stored under 0, and
  // KillTimer needs 0 to find it.
  return hwnd && idEvent == 0 ? 1 : idEvent;
}

// No WM_TIMER stays behind in the queue, because Take makes those messages only at the moment of
// retrieval.
BOOL KillTimer(HWND hwnd, UINT_PTR idEvent) {
  ThreadQueue* queue = ExistingQueue();
  if (!queue || (hwnd && !FindOwnWindow(hwnd))) return FALSE;
  const auto removed = std::erase_if(
      queue->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == idEvent; });
  queue->ArmTimerFd();
  return removed ? TRUE : FALSE;
}

namespace platform {

HWND CreateMessageWindow(WNDPROC windowProc, void* createParam) {
  if (!windowProc) return nullptr;
  ThreadQueue& queue = CurrentQueue();
  const auto hwnd = reinterpret_cast<HWND>(nextHandle.fetch_add(1, std::memory_order_relaxed));
  // The reference outlives rehashing of the map, since the map holds only a pointer to the window.
  Window& window =
      *queue.windows.emplace(hwnd, std::make_unique<Window>(Window{hwnd, windowProc, &queue}))
           .first->second;
  {
    Registry& registry = TheRegistry();
    std::unique_lock lock(registry.mutex);
    // Listed before the first message, so the procedure can already post to its window from
    // WM_NCCREATE.
    registry.windows.emplace(hwnd, &window);
  }
  // Lives in this frame, so the procedure may use the pointer only during these two messages.
  CREATESTRUCTW create{createParam};
  const auto createArg = reinterpret_cast<LPARAM>(&create);
  if (!windowProc(hwnd, WM_NCCREATE, 0, createArg)) {
    Destroy(window, false);
    return nullptr;
  }
  if (windowProc(hwnd, WM_CREATE, 0, createArg) == -1) {
    // Goes by handle, so if the procedure destroyed the window during WM_CREATE the lookup just
    // fails.
    DestroyWindow(hwnd);
    return nullptr;
  }
  return FindOwnWindow(hwnd) ? hwnd : nullptr;  // the procedure may have destroyed it already
}

// `done` is checked at the start and after each message, so a change made by another thread is
// noticed only once some message arrives. A quit ends the pumping early.
bool PumpMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A thread timer due at the deadline wakes GetMessageW when nothing else comes.
  const auto elapse = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), USER_TIMER_MINIMUM,
                                                                 USER_TIMER_MAXIMUM);
  const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(elapse), nullptr);
  bool finished = done();
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    MSG msg{};
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
      // Retrieval used up the quit, so it is requested again for the loop outside.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (!(msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == timer)) DispatchMessageW(&msg);
    finished = done();
  }
  KillTimer(nullptr, timer);
  return finished;
}

// Unlike PumpMessagesUntil, this goes on after a quit and requests it again at the end, with the
// last code seen. Without a deadline it runs until `done` holds.
bool PumpMessagesKeepingQuit(const std::function<bool()>& done,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  UINT_PTR timer = 0;
  if (deadline) {
    // A thread timer wakes GetMessageW at the deadline when nothing else comes.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    // Rounding up keeps the timer from firing just before the deadline: 4.2 ms left counts as 5. A
    // deadline already past is clamped to the minimum, and the loop below does not run.
    timer = SetTimer(nullptr, 0,
                     static_cast<UINT>(std::clamp<std::chrono::milliseconds::rep>(left.count(), USER_TIMER_MINIMUM,
                                                                                  USER_TIMER_MAXIMUM)),
                     nullptr);
  }
  std::optional<int> quit;
  bool finished = done();
  while (!finished && (!deadline || std::chrono::steady_clock::now() < *deadline)) {
    MSG msg{};
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      quit = static_cast<int>(msg.wParam);
    } else if (got > 0 && !(timer != 0 && msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == timer)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    finished = done();
  }
  if (timer != 0) KillTimer(nullptr, timer);
  if (quit) PostQuitMessage(*quit);
  return finished;
}

// The queue owns the descriptor and closes it when the thread ends, so callers only watch it. It
// is made once and then reused.
int GetMessageQueueFd() {
  ThreadQueue& queue = CurrentQueue();
  if (queue.pollFd >= 0) return queue.pollFd;
  const int eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const int timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  const int pollFd = epoll_create1(EPOLL_CLOEXEC);
  bool ok = eventFd >= 0 && timerFd >= 0 && pollFd >= 0;
  for (int fd : {eventFd, timerFd}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ok = ok && epoll_ctl(pollFd, EPOLL_CTL_ADD, fd, &event) == 0;
  }
  // Nothing has been stored in the queue yet, so a later call can try again from the start.
  if (!ok) {
    for (int fd : {eventFd, timerFd, pollFd}) {
      if (fd >= 0) close(fd);
    }
    return -1;
  }
  {
    std::lock_guard lock(queue.mutex);
    queue.eventFd = eventFd;
    // Messages posted before the descriptor existed make it readable now.
    queue.UpdateSignal();
  }
  queue.timerFd = timerFd;
  queue.pollFd = pollFd;
  queue.ArmTimerFd();
  return pollFd;
}

// The setting belongs to the calling thread; an empty function brings back the built-in wait.
void SetMessageWait(std::function<void(int queueFd)> wait) {
  if (!wait && !ExistingQueue()) return;  // nothing to restore; do not make a queue for it
  CurrentQueue().customWait = std::move(wait);
}

bool PumpPendingMessages(int* exitCode) {
  ThreadQueue& queue = CurrentQueue();
  MSG msg{};
  // The budget keeps handlers that post new messages from holding the caller here: with 3 posted
  // messages and 1 due timer, at most 4 are handled and the rest wait for the next call.
  for (std::size_t budget = queue.PendingCount();
       budget > 0 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); --budget) {
    if (msg.message == WM_QUIT) {
      *exitCode = static_cast<int>(msg.wParam);
      // The quit has been removed and is not requested again, so the caller must act on it.
      // Messages behind it stay queued.
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

}  // namespace platform
