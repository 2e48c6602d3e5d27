#include "platform/com/apartment.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/com/channel.h"
#include "platform/com/class_factory.h"
#include "platform/com/com.h"
#include "platform/message_loop.h"
#include "platform/thread_checker.h"

namespace platform::com {
namespace {

constexpr UINT kRunTask = WM_USER + 0x0C0;
constexpr UINT kWake = WM_USER + 0x0C1;

// Lives on the thread that called CoInitialize; its message-only window receives one kRunTask per
// posted task, so tasks run in posting order from whatever loop the thread runs. Post and Wake
// come from any thread; everything else runs on the apartment's thread.
class SingleThreadedApartment final : public Apartment {
 public:
  SingleThreadedApartment() : window_(CreateMessageWindow(&WindowProc, nullptr)) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~SingleThreadedApartment() override {
    End();
    if (waitFd_ >= 0) ::close(waitFd_);
  }

  bool Post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (ended_ || !window_) return false;
    tasks_.push_back(std::move(task));
    if (PostMessageW(window_, kRunTask, 0, 0)) return true;
    tasks_.pop_back();
    return false;
  }

  void Wake() override { PostMessageW(window_, kWake, 0, 0); }

  void WaitPumping(const std::function<bool()>& done) override {
    DCHECK_CALLED_ON_VALID_THREAD(thread_);
    PumpMessagesKeepingQuit(done, std::nullopt);
  }

  void Serve(const std::shared_ptr<Channel>& channel) override {
    DCHECK_CALLED_ON_VALID_THREAD(thread_);
    if (ended_ || std::any_of(served_.begin(), served_.end(),
                              [&](const Served& s) { return s.channel == channel; }))
      return;
    // Without a wait set the reader thread goes on handing everything over, which only costs time.
    if (waitFd_ < 0 && !MakeWaitSet()) return;
    // Added unwatched: the reader thread keeps the socket until a wait takes it over.
    epoll_event event{};
    event.data.ptr = channel.get();
    if (::epoll_ctl(waitFd_, EPOLL_CTL_ADD, channel->Fd(), &event) != 0) return;
    served_.push_back({channel, false});
  }

  // On the apartment's thread: later posts fail, tasks not run yet are dropped here.
  void End() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      DCHECK_CALLED_ON_VALID_THREAD(thread_);
      ended_ = true;
      dropped.swap(tasks_);
    }
    if (waitFd_ >= 0) platform::SetMessageWait(nullptr);
    served_.clear();
    DestroyWindow(window_);
  }

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kRunTask) return DefWindowProcW(hwnd, message, wParam, lParam);
    auto* self = reinterpret_cast<SingleThreadedApartment*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    DCHECK_CALLED_ON_VALID_THREAD(self->thread_);
    std::function<void()> task;
    {
      std::lock_guard lock(self->mutex_);
      if (self->tasks_.empty()) return 0;
      task = std::move(self->tasks_.front());
      self->tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      LogSwallowedException("COM apartment task", std::current_exception());
    }
    return 0;
  }

  bool MakeWaitSet() {
    const int queueFd = platform::GetMessageQueueFd();
    const int waitFd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    if (queueFd < 0 || waitFd < 0 || ::epoll_ctl(waitFd, EPOLL_CTL_ADD, queueFd, &event) != 0) {
      if (waitFd >= 0) ::close(waitFd);
      return false;
    }
    waitFd_ = waitFd;
    platform::SetMessageWait([this](int) { WaitServing(); });
    return true;
  }

  // One wait of GetMessageW: the queue's descriptor and the socket of each served connection whose
  // reading this thread could take over from its reader thread.
  void WaitServing() {
    DCHECK_CALLED_ON_VALID_THREAD(thread_);
    std::erase_if(served_, [&](Served& s) {
      if (s.channel->Connected()) return false;
      ::epoll_ctl(waitFd_, EPOLL_CTL_DEL, s.channel->Fd(), nullptr);
      return true;
    });
    for (Served& s : served_) {
      const bool reading = s.channel->BeginApartmentRead();
      if (reading == s.watched) continue;
      epoll_event event{};
      event.events = reading ? std::uint32_t{EPOLLIN} : 0;
      event.data.ptr = s.channel.get();
      ::epoll_ctl(waitFd_, EPOLL_CTL_MOD, s.channel->Fd(), &event);
      s.watched = reading;
    }
    epoll_event events[8];
    const int count = ::epoll_wait(waitFd_, events, std::size(events), -1);
    for (const Served& s : served_) {
      if (!s.watched) continue;
      const bool readable =
          std::any_of(events, events + std::max(count, 0),
                      [&](const epoll_event& e) { return e.data.ptr == s.channel.get(); });
      s.channel->EndApartmentRead(readable);  // handling never serves new channels, so `s` stays
    }
  }

  struct Served {
    std::shared_ptr<Channel> channel;
    bool watched;  // its socket is enabled in waitFd_
  };

  platform::ThreadChecker thread_;  // the thread that called CoInitialize
  HWND window_;
  int waitFd_ = -1;  // epoll set of the queue's descriptor and the served sockets
  std::vector<Served> served_;
  std::mutex mutex_;
  bool ended_ = false;
  std::deque<std::function<void()>> tasks_;
};

enum class Model { kNone, kSingleThreaded, kMultiThreaded };

struct ThreadState {
  // A thread that ends without CoUninitialize still ends its apartment on its own thread.
  ~ThreadState() {
    if (apartment) apartment->End();
  }
  Model model = Model::kNone;
  int initCount = 0;
  std::shared_ptr<SingleThreadedApartment> apartment;
};

thread_local ThreadState state;

}  // namespace

std::shared_ptr<Apartment> Apartment::Current() { return state.apartment; }

}  // namespace platform::com

using platform::com::Model;
using platform::com::state;

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void*, DWORD coinit) {
  const Model wanted =
      (coinit & COINIT_APARTMENTTHREADED) ? Model::kSingleThreaded : Model::kMultiThreaded;
  if (state.model != Model::kNone && state.model != wanted) return RPC_E_CHANGED_MODE;
  if (state.initCount++ > 0) return S_FALSE;
  state.model = wanted;
  if (wanted == Model::kSingleThreaded) {
    try {
      state.apartment = std::make_shared<platform::com::SingleThreadedApartment>();
    } catch (const std::bad_alloc&) {
      state = {};
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

void CoUninitialize() {
  if (state.initCount == 0 || --state.initCount > 0) return;
  if (state.apartment) state.apartment->End();
  state = {};
}
