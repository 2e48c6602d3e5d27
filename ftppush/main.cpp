// ftppush: started by the host with a mode and its arguments; uploads files, tests a connection or
// hands a file to the mail program. No arguments or --help: the usage, for a person. An unknown mode
// or too few arguments: exit code 0 at once, without touching the display. The arguments are gone
// from the process list before this runs (hidden_arguments.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QtGlobal>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/setup/console.hpp>

#include "ftppush/command_line.h"
#include "ftppush/entry.h"
#include "ftppush/job.h"
#include "ftppush/mail/mail_mode.h"
#include "ftppush/upload/modes.h"

namespace {

constexpr char kUsage[] =
    "ftppush: uploads files to an FTP or FTPS server with a progress dialog, tests a connection, or\n"
    "hands a file to the mail program. A host program starts it with a mode and arguments written as\n"
    "UTF-16 hex, four digits a code unit (00410042 is AB):\n"
    "\n"
    "  ftppush 0|2 FILELIST HOST REMOTEDIR PORT [USER PASSWORD BASEDIR TRANSLATION]  upload, FTP|FTPS\n"
    "  ftppush 3|4 WINDOW HOST PORT [USER PASSWORD TRANSLATION]  connection test, FTP|FTPS (WINDOW decimal)\n"
    "  ftppush 1 FILE NAME SUBJECT TEXT ADDRESS [RECIPIENT TRANSLATION]  a new mail with FILE attached\n"
    "\n"
    "Exit status of an upload: 1 done, 2 cancelled or failed, 255 no dialog; of the others 0.\n"
    "By hand, ftppush_job.py builds these from readable options: ftppush_job.py --help\n";

std::filesystem::path ProgramDirectory() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

// The log goes to standard error: info and above, debug too with FTPPUSH_LOG=debug (the FTP
// commands and replies).
void StartLog() {
  namespace logging = boost::log;
  logging::add_console_log(std::clog, logging::keywords::format =
                                          (logging::expressions::stream
                                           << "[" << logging::trivial::severity << "] " << logging::expressions::smessage),
                           logging::keywords::auto_flush = true);
  const char* level = std::getenv("FTPPUSH_LOG");
  const bool debug = level && std::string(level) == "debug";
  logging::core::get()->set_filter(logging::trivial::severity >=
                                   (debug ? logging::trivial::debug : logging::trivial::info));
}

// While the QApplication is made: Qt's complaints are kept, and its fatal one (no display, no
// platform plugin) ends the run with one line on standard error instead of an abort.
QByteArray g_firstComplaint;
int g_noDisplayExitCode = 0;

void WatchStartUp(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (g_firstComplaint.isEmpty() && type != QtDebugMsg)
      g_firstComplaint = (context.category && *context.category ? QByteArray(context.category) + ": " : QByteArray()) +
                         message.toLocal8Bit();
    return;
  }
  const QByteArray why = g_firstComplaint.isEmpty() ? message.section(u'\n', 0, 0).toLocal8Bit() : g_firstComplaint;
  std::fprintf(stderr, "ftppush: no display to show windows on (%s)\n", why.constData());
  std::fflush(stderr);
  std::_Exit(g_noDisplayExitCode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return 0;
  }
  const auto tokens = ftppush::SplitCommandLine(ftppush::CommandLineFromArguments(argc, argv));
  std::optional<ftppush::CJob> job =
      ftppush::ReadJob(tokens, ftppush::DefaultTranslationFile(ProgramDirectory()));
  if (!job) return 0;
  StartLog();

  // An upload reports that its dialog could not be made; the other modes always end with 0.
  g_noDisplayExitCode = job->mode == ftppush::Mode::kUploadFtp || job->mode == ftppush::Mode::kUploadFtps ? -1 : 0;
  const QtMessageHandler qtDefault = qInstallMessageHandler(WatchStartUp);
  // Qt sees only the program name: the job's arguments are not Qt options.
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  qInstallMessageHandler(qtDefault);
  if (!g_firstComplaint.isEmpty()) BOOST_LOG_TRIVIAL(warning) << "ftppush: Qt: " << g_firstComplaint.constData();

  // Each mode's engine is wired in here as it is built; a mode left out says so when run.
  ftppush::CModeHandlers handlers;
  handlers.mail = [](const std::vector<std::u16string>& arguments) { ftppush::mail::RunMailMode(arguments); };
  handlers.upload = ftppush::RunUpload;
  handlers.connectionTest = ftppush::RunConnectionTest;
  return ftppush::RunJob(*job, handlers);
}
