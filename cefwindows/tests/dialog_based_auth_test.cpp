// Credentials for servers and proxies from the real registry store in a scratch folder and from
// the dialog, typed into as a user would.
#include "cefwindows/shell/dialog_based_auth.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "cef/engine/tests/support/scoped_ui_thread.h"
#include "platform/testing/temp_registry.h"

namespace apputils {
void PrintTo(const ProxySettings& s, std::ostream* out) {
  *out << QString::fromStdU16String(s.username + u"/" + s.password + u"@" + s.host).toStdString() << ":" << s.port
       << " type " << s.type;
}
}  // namespace apputils

namespace cefwindows::shell {
namespace {

using apputils::ProxySettings;

class RecordingAuthCallback final : public CefAuthCallback {
 public:
  void Continue(const CefString& username, const CefString& password) override {
    answers.push_back("continue " + username.ToString() + " " + password.ToString());
  }
  void Cancel() override { answers.push_back("cancel"); }
  std::vector<std::string> answers;
  IMPLEMENT_REFCOUNTING(RecordingAuthCallback);
};

// The process-wide store, counting what the delegate asks of it.
class CountingStorage final : public apputils::IProxySettingsStorage {
 public:
  ProxySettings Load() override {
    ++calls;
    return apputils::GetProxySettingsStorage().Load();
  }
  void Save(const ProxySettings& settings) override {
    ++calls;
    apputils::GetProxySettingsStorage().Save(settings);
  }
  int calls = 0;
};

// What the user does in the dialog.
struct DialogActions {
  std::u16string prefilledUser;
  QString typeUser;
  QString typePassword;
  bool ok;
};

// Does `actions` in the open credentials dialog, or closes it when there are none.
void Answer(QWidget* dialog, const std::optional<DialogActions>& actions) {
  if (!actions) {
    dialog->close();
    return;
  }
  auto* user = dialog->findChild<QLineEdit*>(QStringLiteral("45549"));
  EXPECT_EQ(user->text().toStdU16String(), actions->prefilledUser);
  QTest::keyClicks(user, actions->typeUser);
  QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("45548")), actions->typePassword);
  QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(actions->ok ? "1" : "2")), Qt::LeftButton);
}

// Answers each credentials dialog that opens while it lives, counting them.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(std::optional<DialogActions> actions) : actions_(std::move(actions)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (!dialog) return;
      ++dialogs_;
      Answer(dialog, actions_);
    });
    timer_.start(20);
  }
  int Dialogs() const { return dialogs_; }

 private:
  std::optional<DialogActions> actions_;
  QTimer timer_;
  int dialogs_ = 0;
};

TEST(DialogBasedAuthTest, StoredProxyCredentialsSkipTheDialogAndAcceptedOnesAreStored) {
  platform::testing::TempRegistry registry;
  cefengine::testing::ScopedUiThread ui;
  const ProxySettings complete{u"carol", u"pw1", u"proxy.test", 3128, 2};
  const ProxySettings userOnly{u"alice", u"", u"proxy.test", 3128, 2};
  struct Case {
    const char* what;
    bool isProxy;
    ProxySettings stored;
    std::optional<DialogActions> dialog;  // none: no dialog may open
    std::string answer;
    ProxySettings storedAfter;
    bool storeUsed;
    std::u16string askingHost = u"proxy.test";
    int askingPort = 3128;  // 0: the engine does not tell it
  };
  const ProxySettings tweakProxy{u"gina", u"pw8", u"proxy.test", 3128, 0};
  const ProxySettings hostless{u"frank", u"pw6", u"", 0, 0};
  const Case cases[] = {
      {"proxy, both stored", true, complete, std::nullopt, "continue carol pw1", complete, true},
      {"proxy, user name stored", true, userOnly, DialogActions{u"alice", "", "pw2", true}, "continue alice pw2",
       {u"alice", u"pw2", u"proxy.test", 3128, 2}, true},
      {"server", false, complete, DialogActions{u"", "dave", "pw3", true}, "continue dave pw3", complete, false},
      {"proxy, cancelled", true, userOnly, DialogActions{u"alice", "", "pw4", false}, "cancel", userOnly, true},
      // A stored login goes to its own proxy only; the stored proxy server keeps it.
      {"another proxy host", true, complete, DialogActions{u"", "erin", "pw5", true}, "continue erin pw5", complete,
       true, u"other.test"},
      {"another port of the stored host", true, complete, DialogActions{u"", "erin", "pw5", true},
       "continue erin pw5", complete, true, u"proxy.test", 8080},
      {"stored host in other case, port not told", true, complete, std::nullopt, "continue carol pw1", complete, true,
       u"PROXY.test", 0},
      {"no stored proxy server, asked by the proxy the login was given for", true, tweakProxy, std::nullopt,
       "continue gina pw8", tweakProxy, true},
      {"no stored proxy server, asked by another", true, tweakProxy, DialogActions{u"", "hal", "pw9", true},
       "continue hal pw9", {u"hal", u"pw9", u"other.test", 3129, 0}, true, u"other.test", 3129},
      {"a login stored without its proxy", true, hostless, DialogActions{u"", "frank", "pw7", true},
       "continue frank pw7", {u"frank", u"pw7", u"proxy.test", 3128, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apputils::GetProxySettingsStorage().Save(c.stored);
    auto storage = std::make_shared<CountingStorage>();
    CefRefPtr<RecordingAuthCallback> callback = new RecordingAuthCallback();
    const DialogAnswerer answerer(c.dialog);

    DialogBasedAuth auth(storage);
    auth.RequestCredentials({c.isProxy, u"realm", u"basic", c.askingHost, c.askingPort}, nullptr, callback);
    auth.OnLoadEnd(200);  // the answer got past the proxy
    EXPECT_EQ(callback->answers, std::vector<std::string>{c.answer});
    EXPECT_EQ(answerer.Dialogs(), c.dialog ? 1 : 0);
    EXPECT_EQ(storage->calls > 0, c.storeUsed);
    // Read back from the registry by a storage of its own, not from the process's cache.
    apputils::ProxySettingsStorage fresh(u"Software\\Brimlow Solutions\\Common\\Net", apputils::ReadProxyPassphrase());
    EXPECT_EQ(fresh.Load(), c.storedAfter);
  }
}

// A proxy that asks again before a load ended refused what it was given: stored credentials are
// given once, and typed ones are stored only once a load got past the proxy.
TEST(DialogBasedAuthTest, AProxyThatAsksAgainGetsTheDialogAndOnlyAcceptedCredentialsAreStored) {
  platform::testing::TempRegistry registry;
  cefengine::testing::ScopedUiThread ui;
  const ProxySettings complete{u"carol", u"pw1", u"proxy.test", 3128, 2};
  struct Step {
    bool isProxy;
    std::optional<DialogActions> dialog;  // none: no dialog may open
    std::string answer;
    int loadBefore = 0;  // a load's end before this request; 0: none
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int loadStatus;  // the load end after the steps; 0: none
    ProxySettings storedAfter;
  };
  const Step stored{true, std::nullopt, "continue carol pw1"};
  const Step typed{true, DialogActions{u"carol", "", "pw2", true}, "continue carol pw2"};
  const Case cases[] = {
      {"stored, refused, then typed and accepted", {stored, typed}, 200, {u"carol", u"pw2", u"proxy.test", 3128, 2}},
      {"typed, refused, cancelled", {stored, typed, {true, DialogActions{u"carol", "", "pw3", false}, "cancel"}}, 407,
       complete},
      {"typed and refused for good", {stored, typed, {true, DialogActions{u"carol", "", "pw3", true}, "continue carol pw3"}},
       0, complete},
      {"typed, then the server asks: past the proxy",
       {stored, typed, {false, DialogActions{u"", "dave", "pw4", true}, "continue dave pw4"}}, 0,
       {u"carol", u"pw2", u"proxy.test", 3128, 2}},
      {"a load between: the next challenge is a new one", {stored, {true, std::nullopt, "continue carol pw1", 200}}, 200,
       complete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apputils::GetProxySettingsStorage().Save(complete);
    DialogBasedAuth auth(std::make_shared<CountingStorage>());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      if (step.loadBefore != 0) auth.OnLoadEnd(step.loadBefore);
      CefRefPtr<RecordingAuthCallback> callback = new RecordingAuthCallback();
      const DialogAnswerer answerer(step.dialog);
      auth.RequestCredentials({step.isProxy, u"realm", u"basic", step.isProxy ? u"proxy.test" : u"site.test",
                               step.isProxy ? 3128 : 80},
                              nullptr, callback);
      EXPECT_EQ(callback->answers, std::vector<std::string>{step.answer});
      EXPECT_EQ(answerer.Dialogs(), step.dialog ? 1 : 0);
    }
    if (c.loadStatus != 0) auth.OnLoadEnd(c.loadStatus);
    apputils::ProxySettingsStorage fresh(u"Software\\Brimlow Solutions\\Common\\Net", apputils::ReadProxyPassphrase());
    EXPECT_EQ(fresh.Load(), c.storedAfter);
  }
}

}  // namespace
}  // namespace cefwindows::shell
