#include "cefsetup/utils/await_cef_thread_task.h"

#include <exception>
#include <future>
#include <stdexcept>

#include "brimlowutils/concurrency/windows_message_loop.h"
#include "cef/engine/cef_app.h"
#include "cef/engine/cef_closure_task.h"

namespace cefsetup::utils {
namespace {

void AwaitCefThreadTask(CefThreadId thread, const std::function<void()>& fn) {
  if (CefCurrentlyOn(thread)) {
    fn();
    return;
  }
  auto result = std::make_shared<std::promise<int>>();
  std::future<int> done = result->get_future();
  auto loop = std::make_shared<brimlowutils::concurrency::CWindowsMessageLoop>();
  // A task the engine drops unrun (it stopped meanwhile) ends the wait too, as a broken promise.
  std::shared_ptr<void> quitWhenDropped(nullptr, [loop](void*) { loop->Quit(); });
  const bool posted = CefPostTask(thread, CefCreateClosureTask([fn, result, loop, quitWhenDropped = std::move(quitWhenDropped)] {
    try {
      fn();
      result->set_value(1);
    } catch (...) {
      result->set_exception(std::current_exception());
    }
    loop->Quit();
  }));
  if (!posted) throw std::runtime_error("cannot post CEF thread task");
  loop->Run();
  done.get();
}

}  // namespace

void AwaitCefThreadTask(const std::function<void()>& fn) { AwaitCefThreadTask(TID_UI, fn); }

}  // namespace cefsetup::utils
