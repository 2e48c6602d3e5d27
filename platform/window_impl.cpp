#include "platform/window_impl.h"

namespace platform {

HWND WindowImpl::Create() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  return CreateMessageWindow(&WindowProc, this);
}

WindowImpl::~WindowImpl() {
  if (!hwnd_) return;
  // Elsewhere the window would outlive the object and call into freed memory; a window that went
  // with its thread's queue is no longer alive.
  BRIMLOW_DCHECK(!IsWindow(hwnd_) || thread_.CalledOnValidThread());
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  DestroyWindow(hwnd_);
}

LRESULT WindowImpl::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<WindowImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    self = static_cast<WindowImpl*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  DCHECK_CALLED_ON_VALID_THREAD(self->thread_);
  LRESULT result = 0;
  ++self->messageDepth_;
  if (!self->ProcessWindowMessage(hwnd, message, wParam, lParam, result)) {
    result = DefWindowProcW(hwnd, message, wParam, lParam);
  }
  --self->messageDepth_;
  if (message == WM_NCDESTROY) {
    self->hwnd_ = nullptr;
    self->destroyed_ = true;
  }
  // A window destroyed from inside one of its own handlers has that handler still on the stack:
  // the outermost message finishes first, then the object may go.
  if (self->destroyed_ && self->messageDepth_ == 0) self->OnFinalMessage(hwnd);
  return result;
}

}  // namespace platform
