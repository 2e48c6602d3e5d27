/*
 * Runs an upload inside a modal dialog, or a connection test inside a plain message loop, and
 * returns when it ends. The test passes its wrapper to a timer callback through a global pointer;
 * the callback ends the loop by posting WM_QUIT once a poll reports the end.
 */
#include "ftppush/upload/modes.h"

#include <exception>
#include <memory>

#include <boost/log/trivial.hpp>

#include "ftppush/upload/ftp_uploader_wrapper.h"
#include "ftppush/upload/progress_dialog.h"

namespace ftppush {
namespace {

// The one running connection test; its thread timer procedure has no other way to find it.
CFtpUploaderWrapper* g_test = nullptr;

void PollTest(HWND hwnd, UINT, UINT_PTR, DWORD) {
  if (hwnd) return;
  if (!g_test || g_test->Poll()) PostQuitMessage(0);
}

}  // namespace

int RunUpload(CSettings& settings) {
  std::unique_ptr<CProgresDlg> dialog;
  try {
    dialog = std::make_unique<CProgresDlg>(&settings);
  } catch (const std::exception& e) {
    BOOST_LOG_TRIVIAL(error) << "ftppush: the progress dialog could not be made: " << e.what();
    return -1;
  }
  return dialog->exec();
}

void RunConnectionTest(CSettings& settings, std::uint32_t ownerWindow) {
  auto wrapper = std::make_unique<CFtpUploaderWrapper>(&settings);
  // Set before InitUploader, which receives the callback that reads it.
  g_test = wrapper.get();
  wrapper->InitUploader(ownerWindow, PollTest);
  // GetMessageW gives 0 for WM_QUIT and -1 on error; both end the loop.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  g_test = nullptr;
}

}  // namespace ftppush
