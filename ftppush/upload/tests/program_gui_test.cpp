// The staged ftppush run as the host runs it, on a real X display (Xvfb): its windows are found and
// answered with xdotool as a person would, and a screenshot of the progress dialog is kept.
#include <QApplication>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ftppush/upload/tests/ftp_server.h"

namespace ftppush {
namespace {

using testing::FtpServer;
using testing::ReadFile;
using testing::ScratchFolder;

std::string Hex(const std::string& ascii) {
  std::string out;
  char unit[5];
  for (const unsigned char c : ascii) {
    std::snprintf(unit, sizeof unit, "%04X", c);
    out += unit;
  }
  return out;
}

// Output of a short command, trimmed.
std::string Output(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(10000);
  return process.readAllStandardOutput().trimmed().toStdString();
}

// The first visible window of `pid` other than `other`, waiting up to 20 s while the Qt events of
// this process keep flowing.
std::string FindWindow(qint64 pid, const std::string& other = {}) {
  for (int i = 0; i < 400; ++i) {
    std::istringstream found(Output("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}));
    for (std::string window; std::getline(found, window);)
      if (window != other) return window;
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// Clicks the OK button of a message box: the bottom right corner of the window.
void ClickOk(const std::string& window) {
  const std::string geometry = Output("xdotool", {"getwindowgeometry", "--shell", QString::fromStdString(window)});
  const auto field = [&](const std::string& key) {
    const auto at = geometry.find(key + "=");
    return std::stoi(geometry.substr(at + key.size() + 1));
  };
  Output("xdotool", {"mousemove", "--window", QString::fromStdString(window),
                  QString::number(field("WIDTH") - 50), QString::number(field("HEIGHT") - 20), "click", "1"});
}

class ProgramGuiTest : public ::testing::Test {
 protected:
  void Start(const QStringList& arguments) {
    program_.start(FTPPUSH_PROGRAM, arguments);
    ASSERT_TRUE(program_.waitForStarted());
  }
  int Finish() {
    EXPECT_TRUE(program_.waitForFinished(20000));
    return program_.exitCode();
  }
  QProcess program_;
};

TEST_F(ProgramGuiTest, UploadShowsTheDialogThenTheSuccessBox) {
  FtpServer server({"--throttle", "4000000"});
  ScratchFolder local;
  local.Write("site/index.html", "<p>hello</p>");
  local.Write("site/img/big.bin", std::string(24 << 20, 'b'));
  const auto list = local.Path() / "files.lst";
  {
    std::ofstream out(list, std::ios::binary);
    for (const std::string name : {"site/index.html", "site/img/big.bin"}) {
      const std::string path = (local.Path() / name).string();
      const std::uint32_t count = static_cast<std::uint32_t>(path.size());
      out.write(reinterpret_cast<const char*>(&count), 4);
      for (const char c : path) out.put(c).put(0);
      out.put(0).put(0);
    }
  }
  Start({"0", QString::fromStdString(Hex(list.string())), QString::fromStdString(Hex("127.0.0.1")),
         QString::fromStdString(Hex("www")), QString::fromStdString(Hex(std::to_string(server.Port()))),
         QString::fromStdString(Hex("anna")), QString::fromStdString(Hex("secret")),
         QString::fromStdString(Hex((local.Path() / "site").string()))});

  const std::string dialog = FindWindow(program_.processId());
  ASSERT_FALSE(dialog.empty());
  EXPECT_EQ("Uploading Files to FTP server", Output("xdotool", {"getwindowname", QString::fromStdString(dialog)}));
  std::filesystem::create_directories(BRIMLOW_TEST_ARTIFACT_DIR);
  const std::string shot = BRIMLOW_TEST_ARTIFACT_DIR "/ftppush-progress-dialog.png";
  Output("import", {"-window", "root", QString::fromStdString(shot)});
  EXPECT_TRUE(std::filesystem::file_size(shot) > 0);

  const std::string box = FindWindow(program_.processId(), dialog);  // the success box
  ASSERT_FALSE(box.empty());
  ClickOk(box);
  EXPECT_EQ(1, Finish());
  EXPECT_EQ("<p>hello</p>", ReadFile(server.Root() / "www/index.html"));
  EXPECT_EQ(24u << 20, std::filesystem::file_size(server.Root() / "www/img/big.bin"));
}

// A job run by hand with the helper, against a server that keeps half of each file: an error box,
// not the success box, and the helper passes on the failed job's exit code.
TEST_F(ProgramGuiTest, AServerThatTruncatesFilesEndsTheJobWithAnError) {
  FtpServer server({"--truncate", "50000"});
  ScratchFolder local;
  const auto file = local.Write("site/data.bin", std::string(100'000, 'd'));
  QProcess tool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("FTPPUSH_PASSWORD", "secret");
  tool.setProcessEnvironment(environment);
  tool.start("/usr/bin/python3", {FTPPUSH_JOB_TOOL, "--ftppush", FTPPUSH_PROGRAM, "upload", "--host", "127.0.0.1", "--port",
                         QString::number(server.Port()), "--user", "anna", "--remote-dir", "www",
                         QString::fromStdString(file.string())});
  ASSERT_TRUE(tool.waitForStarted());
  // The helper's child is the program.
  qint64 program = 0;
  for (int i = 0; i < 200 && program == 0; ++i) {
    program = QString::fromStdString(Output("pgrep", {"-P", QString::number(tool.processId())})).toLongLong();
    if (program == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(0, program);
  const std::string dialog = FindWindow(program);
  ASSERT_FALSE(dialog.empty());
  const std::string box = FindWindow(program, dialog);  // the error box
  ASSERT_FALSE(box.empty()) << dialog << " " << Output("xdotool", {"search", "--pid", QString::number(program)})
                            << " " << tool.readAllStandardError().toStdString();
  ClickOk(box);
  ASSERT_TRUE(tool.waitForFinished(20000));
  EXPECT_EQ(1, tool.exitCode()) << "the helper's failure";
  const std::string errors = tool.readAllStandardError().toStdString();
  EXPECT_NE(std::string::npos, errors.find("the server holds 50000 of 100000 bytes")) << errors;
}

TEST_F(ProgramGuiTest, ConnectionTestBoxIsATransientOfTheHostWindow) {
  FtpServer server;
  QWidget host;
  host.setWindowTitle("host application");
  host.resize(400, 300);
  host.show();
  const QString hostId = QString::number(host.winId());
  Start({"3", hostId, QString::fromStdString(Hex("127.0.0.1")),
         QString::fromStdString(Hex(std::to_string(server.Port()))), QString::fromStdString(Hex("anna")),
         QString::fromStdString(Hex("wrong"))});
  const std::string box = FindWindow(program_.processId());
  ASSERT_FALSE(box.empty());
  EXPECT_EQ("Connection Test Failed", Output("xdotool", {"getwindowname", QString::fromStdString(box)}));
  const std::string transient = Output("xprop", {"-id", QString::fromStdString(box), "WM_TRANSIENT_FOR"});
  EXPECT_EQ(std::stoul(hostId.toStdString()), std::stoul(transient.substr(transient.find("0x")), nullptr, 16))
      << transient;
  ClickOk(box);
  EXPECT_EQ(0, Finish());
}

}  // namespace
}  // namespace ftppush
