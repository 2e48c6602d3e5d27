#pragma once

#include <functional>

namespace signals::testing {

// How many times `f` allocated from the heap on this thread (this test binary replaces operator new).
int AllocationsDuring(const std::function<void()>& f);

}  // namespace signals::testing
