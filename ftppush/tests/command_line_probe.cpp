// Preloaded into ftppush by its tests: its start-up code runs before the program's own
// constructors and main, and copies the process's /proc/self/cmdline as it is then to the file
// named by FTPPUSH_COMMAND_LINE_PROBE.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

[[gnu::constructor]] void CopyCommandLine() {
  const char* out = std::getenv("FTPPUSH_COMMAND_LINE_PROBE");
  if (!out) return;
  char text[1 << 16];
  const int in = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  const ssize_t size = in < 0 ? -1 : ::read(in, text, sizeof text);
  if (in >= 0) ::close(in);
  const int file = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0 || size < 0) std::abort();
  if (::write(file, text, static_cast<std::size_t>(size)) != size) std::abort();
  ::close(file);
}

}  // namespace
