// ftppush: started by the host with a mode and its arguments; uploads files, tests a connection or
// hands a file to the mail program. No arguments, an unknown mode or too few arguments: exit code 0
// at once, without touching the display.
#include <cstring>
#include <filesystem>
#include <optional>

#include <QApplication>

#include "ftppush/command_line.h"
#include "ftppush/entry.h"
#include "ftppush/job.h"
#include "ftppush/upload/modes.h"

namespace {

std::filesystem::path ProgramDirectory() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

// The arguments carry the password; blank them so other users cannot read it from the process list
// while the job runs.
void BlankArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::memset(argv[i], 0, std::strlen(argv[i]));
}

}  // namespace

int main(int argc, char** argv) {
  const auto tokens = ftppush::SplitCommandLine(ftppush::CommandLineFromArguments(argc, argv));
  BlankArguments(argc, argv);
  std::optional<ftppush::CJob> job =
      ftppush::ReadJob(tokens, ftppush::DefaultTranslationFile(ProgramDirectory()));
  if (!job) return 0;

  // Qt sees only the program name: the job's arguments are not Qt options.
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  // Each mode's engine is wired in here as it is built; a mode left out says so when run.
  ftppush::CModeHandlers handlers;
  handlers.upload = ftppush::RunUpload;
  handlers.connectionTest = ftppush::RunConnectionTest;
  return ftppush::RunJob(*job, handlers);
}
