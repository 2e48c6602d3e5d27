#pragma once
// The per-thread message queue with windows and timers, shaped like Win32's.
//
// - A thread gets its queue on its first call that needs one (creating a window, setting a timer,
//   reading or peeking a message, PostQuitMessage); PostThreadMessageW to a thread without one
//   fails. The queue goes when its thread ends, with the windows still on it (their procedures are
//   not called then).
// - Windows are message-only: handle-addressed objects with a window procedure, owned by the thread
//   that created them. Only that thread may destroy them, send to them, dispatch their messages or
//   set their timers; any thread may post to them. Handles are never reused, so posting to a
//   destroyed window fails.
// - Retrieval order: posted messages in posting order, then the WM_QUIT of PostQuitMessage, then
//   WM_TIMER of a due timer (one per timer however many periods passed). A WM_QUIT posted with
//   PostThreadMessageW keeps its place among the posted messages. WM_QUIT passes every filter.
// - No lock is held while a window procedure or timer procedure runs, so procedures may post, send,
//   create and destroy windows, and run nested loops (GetMessageW inside a procedure drains the
//   same queue).
// - Another event loop on the same thread (Qt, GLib) serves the queue by watching
//   platform::GetMessageQueueFd() and calling platform::PumpPendingMessages() when it is readable.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/types.h"

struct HWND__;
using HWND = HWND__*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // milliseconds of a monotonic clock when the message was posted or generated
};

using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR idEvent, DWORD time);

// What WM_NCCREATE and WM_CREATE carry in lParam (only the creation parameter on this port).
struct CREATESTRUCTW {
  void* lpCreateParams;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr UINT USER_TIMER_MINIMUM = 10;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

constexpr int GWLP_USERDATA = -21;

// As a filter of GetMessageW/PeekMessageW: only messages posted to the thread itself (hwnd null).
inline HWND const HWND_THREAD_ONLY = reinterpret_cast<HWND>(std::intptr_t{-1});

// Our own thread id, never 0, never reused within the process. Any thread.
DWORD GetCurrentThreadId();

// Queues a message for `hwnd`'s thread; a null `hwnd` queues a thread message for the calling
// thread. FALSE for a destroyed or unknown window. Any thread.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a thread message (hwnd null). FALSE when the thread has no queue. Any thread.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's loop to end: WM_QUIT with wParam `exitCode` is retrieved once no posted
// message is left.
void PostQuitMessage(int exitCode);

// Waits for a message matching the filters and removes it. `hwnd` filter: null for every message
// of the thread, HWND_THREAD_ONLY, or one of the thread's windows; a message range of 0, 0 means
// all. Returns 0 for WM_QUIT (its wParam is the exit code), -1 when `hwnd` is not a window of the
// calling thread, nonzero otherwise.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax);
// Like GetMessageW without waiting: TRUE when a message was there. PM_NOREMOVE leaves it queued.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg);
// There is no keyboard input on this port: nothing to translate.
BOOL TranslateMessage(const MSG* msg);
// Calls the window procedure of msg->hwnd, or the TIMERPROC of a WM_TIMER whose lParam names the
// procedure of a live timer. Thread messages and messages of destroyed windows do nothing.
// The calling thread must own the window.
LRESULT DispatchMessageW(const MSG* msg);
// Calls the window procedure at once. Only on the window's own thread (0 otherwise).
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The default answers: TRUE for WM_NCCREATE, DestroyWindow for WM_CLOSE, 0 for the rest.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Kills the window's timers, sends WM_DESTROY, invalidates the handle (its queued messages are
// dropped, posting fails from now on) and sends the final WM_NCDESTROY. FALSE when `hwnd` is not
// a live window of the calling thread or is already being destroyed.
BOOL DestroyWindow(HWND hwnd);
// TRUE while `hwnd` is a live window. Any thread.
BOOL IsWindow(HWND hwnd);
// Only GWLP_USERDATA; on the window's own thread.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);

// A window timer (hwnd set) is keyed by (hwnd, idEvent) and replaces one with the same key; the
// return is nonzero on success. A thread timer (hwnd null) gets a new id, returned, unless
// `idEvent` names one of the thread's timers, which is replaced. `elapse` is clamped to
// [USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM] ms. With `timerProc` the WM_TIMER dispatches to it,
// otherwise to the window procedure. On the window's own thread (the calling thread for thread
// timers).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapse, TIMERPROC timerProc);
BOOL KillTimer(HWND hwnd, UINT_PTR idEvent);

namespace platform {

// Creates a message-only window owned by the calling thread. The procedure gets WM_NCCREATE
// (return FALSE to refuse) and WM_CREATE (return -1 to refuse), both with a CREATESTRUCTW whose
// lpCreateParams is `createParam`. Null when refused.
HWND CreateMessageWindow(WNDPROC windowProc, void* createParam);

// For an outside event loop on this thread: a descriptor that polls readable while messages wait in
// the calling thread's queue (due timers included) and is cleared as they are retrieved. It is an
// epoll set holding the queue's eventfd (posted messages, quit) and a timerfd armed for the next
// timer; made on the first call. It belongs to the queue: do not read it or close it. Watch it
// level-triggered, e.g.
//   QSocketNotifier notifier(platform::GetMessageQueueFd(), QSocketNotifier::Read);
//   QObject::connect(&notifier, &QSocketNotifier::activated, [] {
//     int exitCode = 0;
//     if (!platform::PumpPendingMessages(&exitCode)) QCoreApplication::exit(exitCode);
//   });
// or g_unix_fd_add(fd, G_IO_IN, ...) under GLib. -1 if the descriptors cannot be made.
int GetMessageQueueFd();

// Retrieves and dispatches the messages waiting in the calling thread's queue now, without
// waiting; messages posted meanwhile wait for the next call, so the outside loop stays responsive.
// Returns false when it retrieved WM_QUIT (stopping there; its wParam in *exitCode), else true.
bool PumpPendingMessages(int* exitCode);

// A bounded wait for a program driving this thread's loop itself: retrieves and dispatches messages
// until `done` returns true (asked before each wait) or `timeout` has passed. Returns done()'s last
// answer. A WM_QUIT retrieved meanwhile ends the wait and is posted again for the outer loop.
// Calling thread only.
bool PumpMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// A wait nested in another loop of this thread: retrieves and dispatches messages until `done`
// returns true (asked before each wait) or `deadline` has passed (none: no limit). It ends on its
// own condition only: a WM_QUIT retrieved meanwhile is posted again when it returns, so nested
// waits never take the end meant for a loop further out. Returns done()'s last answer.
// Calling thread only.
bool PumpMessagesKeepingQuit(const std::function<bool()>& done,
                             std::optional<std::chrono::steady_clock::time_point> deadline);

// For a runtime that serves descriptors of its own on this thread (the COM apartment reads its
// connections this way, saving a hand-off between threads): when GetMessageW without filters finds
// nothing, it calls `wait` with GetMessageQueueFd() instead of waiting itself, then looks again.
// `wait` must return once that descriptor polls readable and may return earlier; it runs on this
// thread like a window procedure but must not retrieve messages. Null restores the plain wait.
// Calling thread only.
void SetMessageWait(std::function<void(int queueFd)> wait);

}  // namespace platform
