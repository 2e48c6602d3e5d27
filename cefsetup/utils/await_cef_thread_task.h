#pragma once
// Runs work on the engine's UI thread and waits for it. Called on that thread, the work runs at
// once. Called on any other thread, that thread keeps pumping its own messages (windows, deferred
// tasks, incoming calls) until the work is done, so callers must tolerate re-entrance; no lock
// may be held across the call.

#include <functional>

namespace cefsetup::utils {

// Rethrows what fn threw. Throws std::runtime_error "cannot post CEF thread task" when the engine
// does not run.
void AwaitCefThreadTask(const std::function<void()>& fn);

}  // namespace cefsetup::utils
