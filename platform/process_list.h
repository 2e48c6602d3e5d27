#pragma once
// The processes running now, each with its parent, read from /proc. A process that ends while the
// list is read is left out.

#include <sys/types.h>

#include <vector>

namespace platform {

struct ProcessEntry {
  pid_t pid;
  pid_t parent;
};

std::vector<ProcessEntry> ListProcesses();

}  // namespace platform
