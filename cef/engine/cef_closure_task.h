#pragma once
// A task that runs a function, for CefPostTask and the callers that hop threads with it.

#include <functional>
#include <utility>

#include "cef/engine/cef_app.h"

namespace cefengine::detail {

class ClosureTask final : public CefTask {
 public:
  explicit ClosureTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Execute() override { fn_(); }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

}  // namespace cefengine::detail

inline CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> fn) {
  return new cefengine::detail::ClosureTask(std::move(fn));
}
