#include "apputils/fatal_end_record.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/log/trivial.hpp>

#include "brimlowutils/error/exception_description.h"

namespace apputils {
namespace {

// The signals whose default action ends the process; a crash also dumps core.
struct EndingSignal {
  int number;
  bool crash;
};
constexpr std::array<EndingSignal, 17> kSignals = {{{SIGQUIT, true},  {SIGILL, true},   {SIGTRAP, true},
                                                    {SIGABRT, true},  {SIGBUS, true},   {SIGFPE, true},
                                                    {SIGSEGV, true},  {SIGXCPU, true},  {SIGXFSZ, true},
                                                    {SIGSYS, true},   {SIGHUP, false},  {SIGINT, false},
                                                    {SIGUSR1, false}, {SIGUSR2, false}, {SIGPIPE, false},
                                                    {SIGALRM, false}, {SIGTERM, false}}};
constexpr int kStackFrames = 64;

// Set up before the handlers and left alone while they may run; read by the handlers only.
struct State {
  int logFd = -1;
  timespec start{};
  std::array<bool, kSignals.size()> installed{};
  std::array<struct sigaction, kSignals.size()> previous{};
  std::vector<char> altStack;
  stack_t previousAltStack{};
  std::terminate_handler previousTerminate = nullptr;
};

State* state = nullptr;
std::atomic<bool> recording{false};

// A record built without allocating, for the signal handler.
class SignalSafeText {
 public:
  SignalSafeText& operator<<(const char* text) {
    while (*text && length_ < sizeof text_) text_[length_++] = *text++;
    return *this;
  }
  SignalSafeText& Number(unsigned long long value, int base = 10, int width = 1) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0 && count < static_cast<int>(sizeof digits));
    for (; count < width; --width) *this << "0";
    while (count > 0 && length_ < sizeof text_) text_[length_++] = digits[--count];
    return *this;
  }
  void WriteTo(int fd) const {
    std::size_t written = 0;
    while (written < length_) {
      const ssize_t n = ::write(fd, text_ + written, length_ - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
  }

 private:
  char text_[512];
  std::size_t length_ = 0;
};

bool IsCrash(int signal) {
  return std::any_of(kSignals.begin(), kSignals.end(),
                     [signal](const EndingSignal& s) { return s.crash && s.number == signal; });
}

// "[HH:MM:SS.ffffff] fatal: ", as the logger's record format writes it.
void AppendPrefix(SignalSafeText& text) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long micros = std::max(
      (now.tv_sec - state->start.tv_sec) * 1'000'000LL + (now.tv_nsec - state->start.tv_nsec) / 1000, 0LL);
  const auto seconds = static_cast<unsigned long long>(micros / 1'000'000);
  text << "[";
  text.Number(seconds / 3600, 10, 2) << ":";
  text.Number(seconds / 60 % 60, 10, 2) << ":";
  text.Number(seconds % 60, 10, 2) << ".";
  text.Number(static_cast<unsigned long long>(micros % 1'000'000), 10, 6) << "] fatal: ";
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  // A second thread that ends here waits for the first one's record to end the process.
  if (recording.exchange(true)) {
    for (;;) ::pause();
  }
  // Standard error may be a pipe nobody reads any more: its write must fail, not signal again.
  if (signal != SIGPIPE) {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
  }
  SignalSafeText text;
  AppendPrefix(text);
  text << "the process ends on signal ";
  text.Number(static_cast<unsigned>(signal)) << " (SIG";
  const char* name = ::sigabbrev_np(signal);
  text << (name ? name : "?") << ")";
  if (info && info->si_code <= 0) {  // sent by a process
    text << " sent by process ";
    text.Number(static_cast<unsigned>(info->si_pid));
  } else if (info && (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE)) {
    text << " at address 0x";
    text.Number(reinterpret_cast<std::uintptr_t>(info->si_addr), 16) << ", code ";
    text.Number(static_cast<unsigned>(info->si_code));
  }
  text << " in thread ";
  text.Number(static_cast<unsigned long long>(::syscall(SYS_gettid)));
  const bool crash = IsCrash(signal);
  text << (crash ? "; its stack:\n" : "\n");
  void* frames[kStackFrames];
  const int frameCount = crash ? ::backtrace(frames, kStackFrames) : 0;
  for (const int fd : {state->logFd, STDERR_FILENO}) {
    if (fd < 0) continue;
    text.WriteTo(fd);
    if (frameCount > 0) ::backtrace_symbols_fd(frames, frameCount, fd);
  }
  // The handler was reset to the default action on entry; the signal, blocked until this returns,
  // then ends the process as it would have without the record. A fault raises itself again.
  ::raise(signal);
  errno = savedErrno;
}

[[noreturn]] void OnTerminate() {
  if (const std::exception_ptr error = std::current_exception()) {
    BOOST_LOG_TRIVIAL(fatal) << "the process ends: an exception escaped: "
                             << brimlowutils::ExceptionFormatter(error).WithType().ToString();
  } else {
    BOOST_LOG_TRIVIAL(fatal) << "the process ends: std::terminate was called without an exception";
  }
  std::abort();
}

}  // namespace

FatalEndRecord::FatalEndRecord(const std::filesystem::path& logFile) {
  if (state) throw std::logic_error("a fatal end record is installed already");
  auto s = std::make_unique<State>();
  ::clock_gettime(CLOCK_MONOTONIC, &s->start);
  if (!logFile.empty()) s->logFd = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // backtrace loads its unwinder on first use, which may allocate: not in a handler.
  void* frame = nullptr;
  ::backtrace(&frame, 1);
  s->altStack.resize(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
  stack_t altStack{};
  altStack.ss_sp = s->altStack.data();
  altStack.ss_size = s->altStack.size();
  ::sigaltstack(&altStack, &s->previousAltStack);
  state = s.release();

  struct sigaction action{};
  action.sa_sigaction = &OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction& previous = state->previous[i];
    if (::sigaction(kSignals[i].number, nullptr, &previous) != 0) continue;
    const bool byDefault = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL;
    state->installed[i] = byDefault && ::sigaction(kSignals[i].number, &action, nullptr) == 0;
  }
  state->previousTerminate = std::set_terminate(&OnTerminate);
}

FatalEndRecord::~FatalEndRecord() {
  std::set_terminate(state->previousTerminate);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (state->installed[i]) ::sigaction(kSignals[i].number, &state->previous[i], nullptr);
  }
  ::sigaltstack(&state->previousAltStack, nullptr);
  if (state->logFd >= 0) ::close(state->logFd);
  delete std::exchange(state, nullptr);
}

}  // namespace apputils
