// The staged program and the tools/ helper, run as real processes.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <gtest/gtest.h>

#include "ftppush/command_line.h"
#include "ftppush/file_list.h"
#include "ftppush/job.h"
#include "platform/testing/temp_dir.h"

namespace ftppush {
namespace {

// No display of any kind: a program that tried to show something would fail to start Qt.
QProcessEnvironment WithoutDisplay() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
  return environment;
}

TEST(FtppushProgramTest, NothingToDoExitsAtOnceShowingNothing) {
  const struct {
    const char* name;
    QStringList arguments;
  } cases[] = {
      {"unknown mode", {"9", "0041", "0042", "0043", "0044", "0045"}},
      {"too few upload arguments", {"0", "0041", "0042", "0043"}},
      {"too few test arguments", {"#3", "0", "0041", "0042"}},
      {"argument not hex", {"2", "0041", "hostname", "0042", "00320031"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess program;
    program.setProcessEnvironment(WithoutDisplay());
    program.start(FTPPUSH_PROGRAM, c.arguments);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(QProcess::NormalExit, program.exitStatus());
    EXPECT_EQ(0, program.exitCode());
    EXPECT_EQ(QByteArray(), program.readAllStandardError());
  }
}

// A person who runs the program bare or asks for help gets the usage, and nothing is shown.
TEST(FtppushProgramTest, NoArgumentsOrHelpPrintTheUsage) {
  const struct {
    QStringList arguments;
    bool onStandardError;
  } cases[] = {{{}, true}, {{"--help"}, false}, {{"-h"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess program;
    program.setProcessEnvironment(WithoutDisplay());
    program.start(FTPPUSH_PROGRAM, c.arguments);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(0, program.exitCode());
    const QByteArray usage = c.onStandardError ? program.readAllStandardError() : program.readAllStandardOutput();
    EXPECT_EQ(QByteArray(), c.onStandardError ? program.readAllStandardOutput() : program.readAllStandardError());
    EXPECT_TRUE(usage.startsWith("ftppush: uploads files")) << usage.toStdString();
    EXPECT_TRUE(usage.contains("ftppush 0|2 FILELIST HOST REMOTEDIR PORT")) << usage.toStdString();
  }
}

// The password on the host's command line: gone from /proc/<pid>/cmdline before the start-up code
// of a library preloaded into the program runs, while the job still gets every argument.
TEST(FtppushProgramTest, ArgumentsLeaveTheProcessListBeforeLibrariesStart) {
  const platform::testing::TempDir temp("ftppush-probe");
  const std::filesystem::path& dir = temp.path();
  const QString seen = QString::fromStdString((dir / "cmdline").string());
  QProcessEnvironment environment = WithoutDisplay();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("LD_PRELOAD", COMMAND_LINE_PROBE);
  environment.insert("FTPPUSH_COMMAND_LINE_PROBE", seen);
  environment.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
  // A connection test as the host starts it: window, host, port, user "anna", password "s3cret".
  const QStringList arguments = {"3", "0", "0068006F00730074", "00320031", "0061006E006E0061",
                                 "007300330063007200650074"};
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(FTPPUSH_PROGRAM, arguments);
  ASSERT_TRUE(program.waitForStarted(10000));
  // A program that lost its arguments would exit at once; this job waits in its message box.
  EXPECT_FALSE(program.waitForFinished(1500)) << program.readAllStandardError().toStdString();
  program.kill();
  program.waitForFinished(10000);

  std::ifstream file(dir / "cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(file)), {});
  std::size_t length = 0;
  for (const QString& a : arguments) length += a.size() + 1;
  const std::string programPath = FTPPUSH_PROGRAM;
  ASSERT_EQ(programPath.size() + 1 + length, cmdline.size());
  EXPECT_EQ(programPath + '\0' + std::string(length, '\0'), cmdline);
}

// Without a display Qt would abort; the host gets one line on standard error and the exit code of a
// dialog that could not be made.
TEST(FtppushProgramTest, NoDisplayIsOneLineOnStandardError) {
  QProcessEnvironment environment = WithoutDisplay();
  environment.insert("DISPLAY", ":1999");  // nobody serves it
  const struct {
    const char* name;
    QStringList arguments;
    int exitCode;
  } cases[] = {
      {"upload", {"0", "", "0068006F00730074", "0070007500620", "00320031"}, 255},
      {"connection test", {"3", "0", "0068006F00730074", "00320031", "0061"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(FTPPUSH_PROGRAM, c.arguments);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(QProcess::NormalExit, program.exitStatus());
    EXPECT_EQ(c.exitCode, program.exitCode());
    const QByteArray errors = program.readAllStandardError();
    EXPECT_TRUE(errors.startsWith("ftppush: no display to show windows on (")) << errors.toStdString();
    EXPECT_EQ(1, errors.count('\n')) << errors.toStdString();
  }
}

// The log is for standard error; standard output stays the host's.
TEST(FtppushProgramTest, TheLogGoesToStandardError) {
  const platform::testing::TempDir temp("ftppush-log");
  const std::string list = (temp.path() / "files.lst").string();
  std::ofstream(list, std::ios::binary) << std::string("\x09\x00\x00\x00/a", 6);  // cut off
  QString hexList;
  for (const char c : list) hexList += QString::asprintf("%04X", static_cast<unsigned char>(c));
  QProcessEnvironment environment = WithoutDisplay();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(FTPPUSH_PROGRAM, {"0", hexList, "0068006F00730074", "0070007500620", "00320031"});
  QByteArray errors;
  // The error box that follows waits for a click: the log line is all this needs.
  for (int i = 0; i < 200 && !errors.contains("damaged"); ++i) {
    program.waitForReadyRead(100);
    errors += program.readAllStandardError();
  }
  program.kill();
  program.waitForFinished(10000);
  EXPECT_TRUE(errors.contains("the file list " + QByteArray::fromStdString(list) + " is damaged")) << errors.toStdString();
  EXPECT_EQ(QByteArray(), program.readAllStandardOutput());
}

// The helper's printed command, parsed by a shell as a person pasting it would, reads back as the
// job that was asked for.
TEST(FtppushJobToolTest, PrintedCommandReadsBackAsTheJob) {
  const platform::testing::TempDir temp("ftppush-tool");
  const std::filesystem::path& dir = temp.path();
  const QString list = QString::fromStdString((dir / "files.lst").string());

  QProcess shell;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("FTPPUSH_PASSWORD", "p\u00e4ss word");
  shell.setProcessEnvironment(environment);
  shell.start("bash", {"-c", "eval \"set -- $(python3 \"$0\" \"$@\")\" && printf '%s\\0' \"$@\"",
                       FTPPUSH_JOB_TOOL, "--print", "--ftppush", "/opt/ftppush", "upload",
                       "--host", "ftp.example.com", "--port", "2121", "--user", "anna",
                       "--remote-dir", "site", "--secure", "--list-file", list,
                       "/home/anna/site/index.html", "/home/anna/site/img/logo \u00e9.png"});
  ASSERT_TRUE(shell.waitForFinished(30000));
  ASSERT_EQ(0, shell.exitCode()) << shell.readAllStandardError().toStdString();

  std::vector<std::string> argv;
  for (const QByteArray& a : shell.readAllStandardOutput().split('\0')) argv.push_back(a.toStdString());
  argv.pop_back();  // after the last NUL
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ("/opt/ftppush", argv[0]);
  std::vector<const char*> pointers;
  for (const auto& a : argv) pointers.push_back(a.c_str());

  const auto tokens = SplitCommandLine(CommandLineFromArguments(static_cast<int>(pointers.size()), pointers.data()));
  const auto job = ReadJob(tokens, "/default.xml");
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(Mode::kUploadFtps, job->mode);
  EXPECT_EQ(u"ftp.example.com", job->settings.host);
  EXPECT_EQ(2121, job->settings.port);
  EXPECT_EQ(u"anna", job->settings.user);
  EXPECT_EQ(u"p\u00e4ss word", job->settings.password);
  EXPECT_EQ(u"site", job->settings.remoteDirectory);
  EXPECT_EQ(u"/home/anna/site", job->settings.localBaseDirectory);
  EXPECT_EQ(list.toStdU16String(), job->fileListPath);
  EXPECT_EQ(std::filesystem::path("/default.xml"), job->translationFile);
  EXPECT_EQ((std::vector<std::u16string>{u"/home/anna/site/index.html", u"/home/anna/site/img/logo \u00e9.png"}),
            ReadFileList(ToPath(job->fileListPath)));
}

// The helper says in words what ftppush's exit status meant for the job, and exits with 0 only when
// the job did what was asked. ftppush stands in as a script with the status each case needs: the
// upload's statuses besides success need a cancelled dialog or one that cannot be made.
TEST(FtppushJobToolTest, SaysWhatHappenedAndExitsZeroOnlyOnSuccess) {
  const platform::testing::TempDir temp("ftppush-tool-outcome");
  const std::filesystem::path program = temp.path() / "ftppush";
  const std::filesystem::path file = temp.path() / "index.html";
  std::ofstream(file) << "x";
  const struct {
    QStringList job;
    int status;  // ftppush's exit status
    int expected;
    const char* words;
  } cases[] = {
      {{"upload", "--host", "127.0.0.1", "--port", "2121"}, 1, 0, "upload done: 1 file(s) sent to 127.0.0.1:2121/"},
      {{"upload", "--host", "127.0.0.1"}, 2, 1, "upload to 127.0.0.1:21/ cancelled or failed"},
      {{"upload", "--host", "127.0.0.1"}, 255, 1, "ftppush could not make its progress dialog"},
      {{"upload", "--host", "127.0.0.1"}, 0, 1, "ftppush ended with the unexpected exit status 0"},
      {{"test", "--host", "127.0.0.1"}, 0, 0, "connection test of 127.0.0.1:21 over"},
      {{"mail", "--attach", "index.html", "--to", "anna@example.com"}, 0, 0, "mail handed on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job.join(' ').toStdString() + " -> " + std::to_string(c.status));
    std::ofstream(program) << "#!/bin/sh\nexit " << c.status << "\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    QStringList arguments = {FTPPUSH_JOB_TOOL, "--ftppush", QString::fromStdString(program.string())};
    arguments += c.job;
    if (c.job.first() == "upload") arguments += QString::fromStdString(file.string());
    QProcess tool;
    tool.setWorkingDirectory(QString::fromStdString(temp.path().string()));
    tool.start("python3", arguments);
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(c.expected, tool.exitCode());
    const QByteArray said = c.expected == 0 ? tool.readAllStandardOutput() : tool.readAllStandardError();
    EXPECT_TRUE(said.startsWith(c.words)) << said.toStdString();
  }
}

}  // namespace
}  // namespace ftppush
