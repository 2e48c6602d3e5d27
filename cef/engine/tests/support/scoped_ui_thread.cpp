/*
 * Makes the constructing thread TID_UI; destruction sets the empty thread id, not the previous
 * one.
 */
#include "cef/engine/tests/support/scoped_ui_thread.h"

#include <thread>

#include "cef/engine/engine_internal.h"

namespace cefengine::testing {

ScopedUiThread::ScopedUiThread() { SetUiThreadForTesting(std::this_thread::get_id()); }

ScopedUiThread::~ScopedUiThread() { SetUiThreadForTesting(std::thread::id()); }

}  // namespace cefengine::testing
