/*
 * Runs tasks synchronously on the caller's stack; everyone who asks shares one stateless instance,
 * whose function-local static makes first use thread-safe.
 */
#include "brimlowutils/concurrency/dispatcher.h"

namespace brimlowutils::concurrency {

void ImmediateDispatcher::Dispatch(const std::function<void()>& task) {
  task();  // an empty task throws std::bad_function_call
}

std::shared_ptr<IDispatcher> GetImmediateDispatcher() {
  static const std::shared_ptr<IDispatcher> dispatcher = std::make_shared<ImmediateDispatcher>();
  return dispatcher;
}

}  // namespace brimlowutils::concurrency
