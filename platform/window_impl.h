#pragma once
// An object that owns a message-only window whose procedure calls into it: the job ATL's
// CWindowImpl does with a thunk. Here the window's GWLP_USERDATA points back at the object.
//
// Thread: Create, every message and the window's destruction happen on the thread that called
// Create; hwnd() may be read from any thread while the window lives (to post to it).

#include "platform/message_loop.h"
#include "platform/thread_checker.h"

namespace platform {

class WindowImpl {
 public:
  WindowImpl(const WindowImpl&) = delete;
  WindowImpl& operator=(const WindowImpl&) = delete;

  // Creates the window on the calling thread; null on failure.
  HWND Create();
  HWND hwnd() const { return hwnd_; }

 protected:
  // The object may be made on any thread; Create binds it to the caller.
  WindowImpl() { thread_.DetachFromThread(); }
  // A window still alive is destroyed without calling back into the half-destroyed object.
  virtual ~WindowImpl();

  // Handles a message and sets `result`; false passes it to DefWindowProcW.
  virtual bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                    LRESULT& result) = 0;
  // Called once the window is destroyed and none of its messages is still being handled; hwnd() is
  // null again and the object may delete itself here.
  virtual void OnFinalMessage(HWND) {}

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  HWND hwnd_ = nullptr;
  int messageDepth_ = 0;  // messages of this window being handled, nested ones included
  bool destroyed_ = false;
  ThreadChecker thread_;  // the window's thread
};

}  // namespace platform
