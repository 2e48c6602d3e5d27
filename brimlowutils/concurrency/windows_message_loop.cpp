#include "brimlowutils/concurrency/windows_message_loop.h"

#include "platform/message_loop.h"

namespace brimlowutils::concurrency {

CWindowsMessageLoop::CWindowsMessageLoop() : thread_(GetCurrentThreadId()) {
  MSG msg{};
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
}

int CWindowsMessageLoop::Run() {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  std::int32_t expected = kIdle;
  if (!state_.compare_exchange_strong(expected, kRunning)) return 0;
  // No idle handlers or message filters are ever registered, so this is the plain loop.
  MSG msg{};
  BOOL result = 0;
  while ((result = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    if (result == -1) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

void CWindowsMessageLoop::Quit() {
  if (state_.exchange(kQuitRequested) == kRunning) PostThreadMessageW(thread_, WM_QUIT, 0, 0);
}

}  // namespace brimlowutils::concurrency
