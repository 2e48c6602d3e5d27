#pragma once
// Win32-shaped event objects: enough for "signal when something changed" and a polling or blocking
// wait. Handles may be used from any thread.

#include "platform/types.h"

struct HANDLE__;
using HANDLE = HANDLE__*;

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// A manual-reset event stays signalled until ResetEvent; an auto-reset one is reset by the wait
// that sees it. `name` must be null (named events are not supported).
HANDLE CreateEventW(void* attributes, BOOL manualReset, BOOL initialState, const char16_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
