/*
 * Runs functions on engine threads, directly or as posted tasks, and logs what they throw. A
 * posted function fails after its caller was told true; only a direct call reports its failure as
 * false.
 */
#include "cefsetup/utils/cef_tasks.h"

#include <exception>
#include <utility>

#include "brimlowutils/error/exception_description.h"
#include "cef/engine/cef_closure_task.h"

namespace cefsetup::utils {

void CClosureTask::operator()() {
  try {
    // Moving alone leaves fn_ in an unspecified state, hence the reset; the local then dies here,
    // even when the call throws.
    auto fn = std::move(fn_);
    fn_ = nullptr;
    fn();
  } catch (...) {
    brimlowutils::LogException("CClosureTask", std::current_exception());
  }
}

bool RunOnCefThread(CefThreadId thread, std::function<void()> fn) {
  try {
    if (CefCurrentlyOn(thread)) {
      fn();
      return true;
    }
    return CefPostTask(thread, CefCreateClosureTask(CClosureTask(std::move(fn))));
  } catch (...) {
    brimlowutils::LogException("RunOnCefThread", std::current_exception());
    return false;
  }
}

bool PostCefTask(CefThreadId thread, std::function<void()> fn) {
  try {
    return CefPostTask(thread, CefCreateClosureTask(CClosureTask(std::move(fn))));
  } catch (...) {
    brimlowutils::LogException("PostCefTask", std::current_exception());
    return false;
  }
}

}  // namespace cefsetup::utils
