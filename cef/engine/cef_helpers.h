#pragma once
// The thread assertion that opens every engine callback and every method whose contract says
// TID_UI. Like the other checks of platform/thread_checker.h it runs in debug builds (or with
// BRIMLOW_DCHECK_ALWAYS_ON) and compiles away, condition included, elsewhere. A failure is a
// threading fault of the caller: the method would touch UI-thread state from another thread.

#include "cef/engine/cef_app.h"
#include "platform/thread_checker.h"

#define CEF_REQUIRE_UI_THREAD() BRIMLOW_DCHECK(CefCurrentlyOn(TID_UI))
