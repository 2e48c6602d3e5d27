/*
 * Walks the all-digit folders of /proc and takes each parent from the stat line; if /proc cannot
 * be opened, the list is empty.
 */
#include "platform/process_list.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> processes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // The command name in parentheses may hold blanks and parentheses; the fields follow the last ')'.
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    // For "7 (a) b) S 1" the last ')' plus two characters leaves "S 1". A line ending at the ')'
    // is skipped, as substr would throw past the end.
    if (close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    if (!(rest >> state >> parent)) continue;
    processes.push_back({static_cast<pid_t>(std::stol(name)), parent});
  }
  return processes;
}

}  // namespace platform
