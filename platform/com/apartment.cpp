#include "platform/com/apartment.h"

#include <deque>
#include <mutex>

#include "platform/com/class_factory.h"
#include "platform/com/com.h"
#include "platform/message_loop.h"

namespace platform::com {
namespace {

constexpr UINT kRunTask = WM_USER + 0x0C0;
constexpr UINT kWake = WM_USER + 0x0C1;

// Lives on the thread that called CoInitialize; its message-only window receives one kRunTask per
// posted task, so tasks run in posting order from whatever loop the thread runs.
class SingleThreadedApartment final : public Apartment {
 public:
  SingleThreadedApartment() : window_(CreateMessageWindow(&WindowProc, nullptr)) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~SingleThreadedApartment() override { End(); }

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
    bool quit = false;
    int exitCode = 0;
    while (!done()) {
      MSG msg;
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == -1) break;
      if (got == 0) {  // keep it for the thread's own loop
        quit = true;
        exitCode = static_cast<int>(msg.wParam);
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (quit) PostQuitMessage(exitCode);
  }

  // On the apartment's thread: later posts fail, tasks not run yet are dropped here.
  void End() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      dropped.swap(tasks_);
    }
    DestroyWindow(window_);
  }

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kRunTask) return DefWindowProcW(hwnd, message, wParam, lParam);
    auto* self = reinterpret_cast<SingleThreadedApartment*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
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

  HWND window_;
  std::mutex mutex_;
  bool ended_ = false;
  std::deque<std::function<void()>> tasks_;
};

enum class Model { kNone, kSingleThreaded, kMultiThreaded };

struct ThreadState {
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
