// ftppush: started by the host with a mode and its arguments; uploads files, tests a connection or
// hands a file to the mail program. No arguments, an unknown mode or too few arguments: exit code 0
// at once, without touching the display. The arguments are gone from the process list before this
// runs (hidden_arguments.cpp).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>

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

}  // namespace

int main(int argc, char** argv) {
  const auto tokens = ftppush::SplitCommandLine(ftppush::CommandLineFromArguments(argc, argv));
  std::optional<ftppush::CJob> job =
      ftppush::ReadJob(tokens, ftppush::DefaultTranslationFile(ProgramDirectory()));
  if (!job) return 0;

  // Qt sees only the program name: the job's arguments are not Qt options.
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  // Each mode's engine is wired in here as it is built; a mode left out says so when run.
  ftppush::CModeHandlers handlers;
  handlers.mail = [](const std::vector<std::u16string>& arguments) { ftppush::mail::RunMailMode(arguments); };
  handlers.upload = ftppush::RunUpload;
  handlers.connectionTest = ftppush::RunConnectionTest;
  return ftppush::RunJob(*job, handlers);
}
