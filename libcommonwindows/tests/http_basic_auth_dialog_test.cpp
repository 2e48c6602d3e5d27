// The credentials dialog on the X display, typed into as a user would, over a foreign owner window.
#include "libcommonwindows/http_basic_auth_dialog.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/gui/testing/x11_test_display.h"
#include "platform/gui/window_enable.h"
#include "platform/testing/temp_dir.h"

namespace libcommonwindows {
namespace {

// Looks a control up by its numeric id and its type. A mismatch is reported with the id, but the
// test goes on and receives null.
template <class W>
W* Control(QWidget& dialog, const char* id) {
  W* control = dialog.findChild<W*>(QString::fromLatin1(id));
  EXPECT_NE(control, nullptr) << id;
  return control;
}
std::u16string Text(const QString& text) { return text.toStdU16String(); }

// Runs the dialog over `owner`; `drive` acts on it once it is open and ends it.
Credentials RunDriven(HttpBasicAuthDialog& dialog, HWND owner, const std::function<void(HttpBasicAuthDialog&)>& drive) {
  // Run blocks in exec(), so the driver has to be queued beforehand. The zero timer fires once the
  // dialog's event loop runs, when the dialog is open; `drive` can be captured by reference
  // because Run returns only after that loop ends.
  QTimer::singleShot(0, &dialog, [&] { drive(dialog); });
  return dialog.Run(owner);
}

// Covers a whole session over a foreign window: initial texts, font and position, the OK button's
// state after each edit, then the returned credentials and the owner's enabled state.
TEST(HttpBasicAuthDialogTest, OkOnlyWhileBothFieldsHoldTextAndTheTypedCredentialsComeBack) {
  platform::gui::testing::TestDisplay display;
  const xcb_window_t owner = display.CreateWindow(0, 200, 150, 900, 700);
  display.Map(owner);
  HttpBasicAuthDialog dialog;
  dialog.SetServer(u"intranet.test", 8080);
  dialog.SetUserName(u"alice");

  const Credentials result = RunDriven(dialog, platform::gui::testing::Handle(owner), [&](HttpBasicAuthDialog& d) {
    auto* ok = Control<QPushButton>(d, "1");
    auto* user = Control<QLineEdit>(d, "45549");
    auto* password = Control<QLineEdit>(d, "45548");
    EXPECT_EQ(Text(user->text()), u"alice");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Text(Control<QLabel>(d, "45545")->text()), u"The server intranet.test:8080 requires a user name and password.");
    EXPECT_EQ(Text(Control<QLabel>(d, "45546")->text()), u"User name:");
    EXPECT_EQ(Text(Control<QLabel>(d, "45547")->text()), u"Password:");
    EXPECT_EQ(Text(d.windowTitle()), u"Authentication Required");
    // The owner belongs to no Qt widget, so Qt's modality does not reach it; Run disables it
    // explicitly and enables it again afterwards, which is checked after the dialog ends.
    EXPECT_FALSE(IsWindowEnabled(platform::gui::testing::Handle(owner)));
    // The same scaling as DialogFont's, with 0.5 added so that the cast rounds to nearest: 13 at
    // 96 DPI, 16 at 120.
    const int pixels = static_cast<int>(d.screen()->logicalDotsPerInchY() * 13 / 96 + 0.5);
    for (const char* id : {"45545", "45546", "45547", "45548", "45549"}) {
      EXPECT_EQ(Control<QWidget>(d, id)->font().pixelSize(), pixels) << id;
    }
    // Centred over the owner.
    const QRect frame = d.frameGeometry();
    // The owner is 900 by 700 at (200, 150), so its centre is (650, 500). One pixel of tolerance
    // absorbs the integer halving.
    EXPECT_NEAR(frame.center().x(), 200 + 450, 1);
    EXPECT_NEAR(frame.center().y(), 150 + 350, 1);

    struct Step {
      const char* what;
      std::function<void()> act;
      bool okEnabled;
    };
    // The steps build on each other: each starts with the fields as the previous one left them.
    // The first does nothing, since "alice" is already filled in and the password is empty.
    const Step steps[] = {
        {"user name only", [] {}, false},
        {"password typed", [&] { QTest::keyClicks(password, QStringLiteral("s3cret")); }, true},
        {"user name erased", [&] { user->selectAll(); QTest::keyClick(user, Qt::Key_Backspace); }, false},
        {"another user typed", [&] { QTest::keyClicks(user, QStringLiteral("bob")); }, true},
    };
    for (const Step& step : steps) {
      step.act();
      EXPECT_EQ(ok->isEnabled(), step.okEnabled) << step.what;
    }
    const auto shots = std::filesystem::path(BRIMLOW_TEST_ARTIFACT_DIR);
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(d.grab().save(QString::fromStdString((shots / "credentials-dialog.png").string())));
    // Ends exec(), which lets Run return to the test.
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  EXPECT_TRUE(IsWindowEnabled(platform::gui::testing::Handle(owner)));
  EXPECT_TRUE(result.accepted);
  // The edited name comes back, not the "alice" that was set before opening.
  EXPECT_EQ(result.userName, u"bob");
  EXPECT_EQ(result.password, u"s3cret");
}

// A password is typed before Cancel, so the dialog holds both values when it closes; the result
// must still be empty. It also covers running without an owner.
TEST(HttpBasicAuthDialogTest, CancelGivesNoCredentials) {
  HttpBasicAuthDialog dialog;
  dialog.SetUserName(u"alice");
  const Credentials result = RunDriven(dialog, nullptr, [](HttpBasicAuthDialog& d) {
    QTest::keyClicks(Control<QLineEdit>(d, "45548"), QStringLiteral("typed"));
    QTest::mouseClick(Control<QPushButton>(d, "2"), Qt::LeftButton);
  });
  EXPECT_FALSE(result.accepted);
  EXPECT_EQ(result.userName, u"");
  EXPECT_EQ(result.password, u"");
}

// The prompt from its template, first with the English defaults, then with a translation file that
// supplies the templates and the caption.
TEST(HttpBasicAuthDialogTest, PromptReplacesEveryUrlOfTheTranslatedTemplate) {
  struct Case {
    bool proxy;
    const char16_t* host;
    int port;
    const char16_t* prompt;
  };
  // Port -1 shows that only 0 means unknown; other values are printed as they are.
  const Case defaults[] = {
      {false, u"example.test", 443, u"The server example.test:443 requires a user name and password."},
      {true, u"proxy.test", -1, u"The proxy server proxy.test:-1 requires a user name and password."},
      {true, u"proxy.test", 0, u"The proxy server proxy.test requires a user name and password."},  // port unknown
  };
  const Case translated[] = {
      {false, u"{URL}", 80, u"Sign in to {URL}:80 ({URL}:80)"},  // inserted text is not scanned again
      {true, u"proxy.test", 3128, u"Proxy password needed"},     // a template without the placeholder
  };
  // Each case uses a new dialog that is never shown, because Prompt needs only the mode, host and
  // port.
  const auto check = [](const Case& c) {
    HttpBasicAuthDialog dialog;
    dialog.SetProxyMode(c.proxy);
    dialog.SetServer(c.host, c.port);
    EXPECT_EQ(dialog.Prompt(), c.prompt);
  };
  // Has to run before the translation file is loaded, since from then on the templates are found
  // and the English defaults are not used.
  for (const Case& c : defaults) check(c);

  platform::testing::TempDir dir("auth-dialog");
  const auto file = dir.path() / "texts.xml";
  // The temporary stream is closed at the end of this statement, so the file is complete when it
  // is loaded.
  std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"utf-8\"?><language><messages>"
                         "<message id=\"UI.HttpBasicAuthDialog.ServerAuthPromptTpl\">Sign in to {URL} ({URL})</message>"
                         "<message id=\"UI.HttpBasicAuthDialog.ProxyServerAuthPromptTpl\">Proxy password needed</message>"
                         "<message id=\"Authentication Required\">Anmeldung erforderlich</message>"
                         "</messages></language>";
  // Fatal on failure, because everything below depends on the loaded texts.
  ASSERT_TRUE(libi18nlite::LoadTranslationFile(file));
  for (const Case& c : translated) check(c);

  // An opened dialog shows both routes: the caption is replaced by the translation pass through
  // its English text, the prompt label is filled afterwards by OnInitDialog.
  HttpBasicAuthDialog dialog;
  dialog.SetServer(u"{URL}", 80);
  RunDriven(dialog, nullptr, [](HttpBasicAuthDialog& d) {
    EXPECT_EQ(Text(d.windowTitle()), u"Anmeldung erforderlich");
    EXPECT_EQ(Text(Control<QLabel>(d, "45545")->text()), u"Sign in to {URL}:80 ({URL}:80)");
    d.reject();
  });
}

}  // namespace
}  // namespace libcommonwindows
