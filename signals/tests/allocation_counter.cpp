/*
 * Replaces the program's operator new and delete with malloc and free, and counts the calls to new
 * made on the calling thread while a callback runs.
 */
#include "signals/tests/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_counting = false;
thread_local int t_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (t_counting) ++t_allocations;
  // malloc(0) may return null, which would read as out of memory here.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace signals::testing {

int AllocationsDuring(const std::function<void()>& f) {
  t_allocations = 0;
  t_counting = true;
  f();
  t_counting = false;
  return t_allocations;
}

}  // namespace signals::testing
