// Mode 1 with a real mail client: Claws Mail, with a ready profile, as the desktop's default
// mailto handler (its own desktop entry). The compose window must come up with recipient, subject,
// text and attachment; saving it as a draft shows exactly what the client took. A screenshot of the
// window is kept in the test artifacts.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QString Hex(const QString& text) {
  QString digits;
  for (const QChar c : text) digits += QString::asprintf("%04X", static_cast<unsigned>(c.unicode()));
  return digits;
}

class ClawsMailTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "needs an X display (scripts/test gui starts one)";
    home_ = temp_.path();
    fs::create_directories(home_ / ".claws-mail");
    for (const char* folder : {"inbox", "sent", "queue", "draft", "trash"}) fs::create_directories(home_ / "Mail" / folder);
    for (const char* file : {"accountrc", "folderlist.xml"}) {
      fs::copy_file(fs::path(CLAWS_PROFILE_DIR) / file, home_ / ".claws-mail" / file);
    }
    fs::create_directories(home_ / "config");
    std::ofstream(home_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/mailto=claws-mail.desktop\n";
    for (const char* folder : {"run", "tmp"}) fs::create_directories(home_ / folder);
    fs::permissions(home_ / "run", fs::perms::owner_all);

    environment_.insert("PATH", "/usr/bin:/bin");
    environment_.insert("DISPLAY", std::getenv("DISPLAY"));
    // A display that wants a cookie (xvfb-run -a) is useless without its authority file.
    if (const char* authority = std::getenv("XAUTHORITY")) environment_.insert("XAUTHORITY", authority);
    environment_.insert("HOME", QString::fromStdString(home_.string()));
    environment_.insert("XDG_CONFIG_HOME", QString::fromStdString((home_ / "config").string()));
    environment_.insert("XDG_DATA_HOME", QString::fromStdString((home_ / "data").string()));
    environment_.insert("XDG_DATA_DIRS", "/usr/share");
    // Claws Mail finds a running instance through its runtime folder: a private one keeps the test
    // away from the user's own.
    environment_.insert("XDG_RUNTIME_DIR", QString::fromStdString((home_ / "run").string()));
    environment_.insert("TMPDIR", QString::fromStdString((home_ / "tmp").string()));
  }

  void TearDown() override {
    Run("claws-mail", {"--exit"});
    std::this_thread::sleep_for(1s);
  }

  // `errors`, when given, receives what the program wrote to standard error and how it ended.
  QString Run(const QString& program, const QStringList& arguments, int* exitCode = nullptr,
              std::string* errors = nullptr) {
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    if (exitCode) *exitCode = process.exitCode();
    if (errors) {
      *errors = (process.exitStatus() == QProcess::CrashExit ? "crashed; " : "") +
                QString::fromUtf8(process.readAllStandardError()).toStdString();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }

  // The window whose name holds `name`, waiting for it to appear.
  QString FindWindow(const QString& name) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      const QString found = Run("xdotool", {"search", "--onlyvisible", "--name", name});
      if (!found.isEmpty()) return found.split('\n').first();
      std::this_thread::sleep_for(200ms);
    }
    return {};
  }

  platform::testing::TempDir temp_{"ftppush-claws"};
  fs::path home_;
  QProcessEnvironment environment_;
};

TEST_F(ClawsMailTest, ComposeWindowCarriesTheMessage) {
  const QByteArray content = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\nquarterly figures\n";
  const fs::path file = home_ / "upload-4711.tmp";
  std::ofstream(file, std::ios::binary).write(content.constData(), content.size());
  const QString subject = QString::fromUtf8("Quartalsbericht f\u00fcr Q3");

  int exitCode = -1;
  std::string errors;
  Run(FTPPUSH_PROGRAM,
      {"1", Hex(QString::fromStdString(file.string())), Hex("Bericht Q3.pdf"), Hex(subject),
       Hex(QString::fromUtf8("Hallo Anna,\nanbei der Bericht.")), Hex("anna@example.com"),
       Hex(QString::fromUtf8("Anna M\u00fcller"))},
      &exitCode, &errors);
  EXPECT_EQ(0, exitCode) << errors;

  const QString window = FindWindow(subject + " - Compose message");
  fs::create_directories(BRIMLOW_TEST_ARTIFACT_DIR);
  if (window.isEmpty()) {
    const fs::path screen = fs::path(BRIMLOW_TEST_ARTIFACT_DIR) / "claws_mail_screen.png";
    Run("import", {"-window", "root", QString::fromStdString(screen.string())});
    FAIL() << "no compose window; the screen is in " << screen;
  }
  Run("xdotool", {"windowsize", "--sync", window, "1000", "700"});
  // The header list opens scrolled to its empty last row: wheel up over it to show the recipient.
  Run("xdotool", {"mousemove", "--window", window, "500", "185", "click", "--repeat", "3", "4"});
  Run("xdotool", {"mousemove", "--window", window, "500", "600"});  // no tooltip over the fields
  std::this_thread::sleep_for(1s);
  const fs::path screenshot = fs::path(BRIMLOW_TEST_ARTIFACT_DIR) / "claws_mail_compose.png";
  Run("import", {"-window", window, QString::fromStdString(screenshot.string())});
  EXPECT_TRUE(fs::exists(screenshot));

  // Save as draft (Ctrl+S) and read the draft as a mail reader would.
  Run("xdotool", {"windowfocus", "--sync", window});
  Run("xdotool", {"key", "ctrl+s"});
  const fs::path draft = home_ / "Mail/draft/1";
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !fs::exists(draft) && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(fs::exists(draft)) << "the draft was not saved";
  std::this_thread::sleep_for(500ms);  // written in one go, but give it time to close the file

  const QString parsed = Run("python3", {"-c", R"(
import email, email.policy, hashlib, json, sys
with open(sys.argv[1], 'rb') as f:
    m = email.message_from_binary_file(f, policy=email.policy.default)
parts = list(m.iter_parts())
to = m['to'].addresses[0]
print(json.dumps({
    'name': to.display_name, 'address': to.addr_spec, 'subject': str(m['subject']),
    'text': parts[0].get_content(), 'filename': parts[1].get_filename(),
    'sha256': hashlib.sha256(parts[1].get_payload(decode=True)).hexdigest(),
}))
)", QString::fromStdString(draft.string())});
  const QJsonObject message = QJsonDocument::fromJson(parsed.toUtf8()).object();
  ASSERT_FALSE(message.isEmpty()) << parsed.toStdString();
  EXPECT_EQ(QString::fromUtf8("Anna M\u00fcller"), message["name"].toString());
  EXPECT_EQ("anna@example.com", message["address"].toString());
  EXPECT_EQ(subject, message["subject"].toString());
  EXPECT_EQ("Hallo Anna,\nanbei der Bericht.\n", message["text"].toString());
  EXPECT_EQ("Bericht Q3.pdf", message["filename"].toString());
  EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()),
            message["sha256"].toString());
}

}  // namespace
