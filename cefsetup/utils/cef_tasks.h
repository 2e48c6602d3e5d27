#pragma once
// Running functions on the engine's threads. A function that throws is logged and dropped, so a
// posted function never takes its exception into the engine's task loop. All three are safe from
// any thread.

#include <functional>

#include "cef/engine/cef_app.h"

namespace cefsetup::utils {

// The body of a posted task: calls the function once and destroys it right after, so what it
// holds is released on the thread it ran on. An empty function raises std::bad_function_call,
// which is logged and dropped like any other exception.
class CClosureTask {
 public:
  explicit CClosureTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void operator()();

 private:
  std::function<void()> fn_;
};

// On `thread` already: calls fn at once and returns true. Otherwise posts it and returns whether
// the engine took it. False, too, when fn threw or posting failed.
bool RunOnCefThread(CefThreadId thread, std::function<void()> fn);
// Always posts, even from `thread` itself; true when the engine took the task.
bool PostCefTask(CefThreadId thread, std::function<void()> fn);

}  // namespace cefsetup::utils
