#include "platform/thread_checker.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace platform {

void DCheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::fflush(stderr);
  // An engine's crash handler may catch SIGABRT and never return: die the plain way.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace platform
