// ftppush: started by the host with a mode and its arguments; uploads files, tests a connection or
// hands a file to the mail program. No arguments, an unknown mode or too few arguments: exit code 0
// at once, without touching the display. The arguments are gone from the process list before this
// runs (hidden_arguments.cpp).
#include <cstdio>
#include <cstdlib>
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
