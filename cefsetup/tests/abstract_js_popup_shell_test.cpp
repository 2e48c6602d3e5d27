#include "cefsetup/shell/abstract_js_popup_shell.h"

#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brimlowutils/testing/log_capture.h"
#include "cef/engine/tests/support/scoped_ui_thread.h"

namespace cefsetup::shell {
namespace {

class Shell final : public AbstractJsPopupShell {
 public:
  void BeforePopupOpen(CefWindowInfo&, HWND, const std::u16string& url) override { SetPopupUrl(url); }
  void OnPopupCreated(HWND) override {}
  void OnPopupClosed() override { RaiseClosed(false); }
  void OnPopupLoaded() override {}
};

TEST(AbstractJsPopupShellTest, KeepsTheUrlAndRunsEveryCloseHandlerPastOneThatThrows) {
  cefengine::testing::ScopedUiThread ui;
  brimlowutils::testing::LogCapture log;
  Shell shell;
  EXPECT_EQ(shell.GetPopupUrl(), u"");
  CefWindowInfo info;
  shell.BeforePopupOpen(info, nullptr, u"http://127.0.0.1/popup");
  EXPECT_EQ(shell.GetPopupUrl(), u"http://127.0.0.1/popup");

  std::vector<int> calls;
  shell.DoOnClose([&](bool result) {
    calls.push_back(result ? 11 : 10);
    throw std::runtime_error("handler broke");
  });
  signals::connection second = shell.DoOnClose([&](bool result) { calls.push_back(result ? 21 : 20); });
  bool activated = false;
  shell.DoOnParentActivate([&](bool) { activated = true; });
  shell.OnPopupClosed();
  EXPECT_EQ(calls, (std::vector<int>{10, 20}));
  EXPECT_FALSE(activated);
  ASSERT_EQ(log.Records().size(), 1u);
  EXPECT_THAT(log.Records()[0].message, ::testing::HasSubstr("handler broke"));

  second.Disconnect();
  shell.OnPopupClosed();
  EXPECT_EQ(calls, (std::vector<int>{10, 20, 10}));
}

}  // namespace
}  // namespace cefsetup::shell
