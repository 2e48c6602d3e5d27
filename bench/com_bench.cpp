// One empty call through a proxy to a local server (request and reply frames of the runtime)
// against the same bytes bounced off a process at the end of a plain socket pair.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>

#include "platform/com/testing/test_service.h"

void OnLastTestServiceReleased() {}

namespace {

// Frame sizes of an empty call (length, header, object, IID, method) and its reply (length,
// header, HRESULT, no error info).
constexpr std::size_t kRequestSize = 4 + 9 + 8 + 16 + 2;
// The sums come to 39 bytes for the request and 18 for the reply.
constexpr std::size_t kReplySize = 4 + 9 + 4 + 1;

// Microseconds per call. The library may run a benchmark function several times with growing
// iteration counts, and the last run's figure stays. Zero means that no measurement was made.
double perCallCom = 0, perCallSocket = 0;

// Sends the whole request, then reads until inSize bytes have arrived, since a stream socket may
// deliver them in pieces. MSG_NOSIGNAL makes a closed peer a false result instead of a fatal
// SIGPIPE.
bool Exchange(int fd, const char* out, std::size_t outSize, char* in, std::size_t inSize) {
  if (::send(fd, out, outSize, MSG_NOSIGNAL) != static_cast<ssize_t>(outSize)) return false;
  for (std::size_t got = 0; got < inSize;) {
    const ssize_t n = ::recv(fd, in + got, inSize - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void BM_EmptyCall_By_ComProxy(benchmark::State& state) {
  platform::com::ComPtr<ITestService> service;
  if (FAILED(CoCreateInstance(kTestServiceClsid, nullptr, CLSCTX_LOCAL_SERVER, ITestService::iid,
                              service.PutVoid()))) {
    state.SkipWithError("cannot start the test server");
    return;
  }
  // Taken after activation, so starting the server does not count towards the calls.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(service->Empty());
  perCallCom = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(state.iterations());
}

void BM_EmptyCall_By_SocketPingPong(benchmark::State& state) {
  int ends[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    char request[kRequestSize], reply[kReplySize] = {};
    // With an outSize of 0 the exchange sends nothing and just waits for a full request. The loop
    // ends when the parent closes its end and recv returns 0, which is why the child first closes
    // its own copy of that end.
    while (Exchange(ends[1], reply, 0, request, sizeof request) &&
           ::send(ends[1], reply, sizeof reply, MSG_NOSIGNAL) == sizeof reply) {
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  char request[kRequestSize] = {}, reply[kReplySize];
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(Exchange(ends[0], request, sizeof request, reply, sizeof reply));
  perCallSocket = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                  static_cast<double>(state.iterations());
  ::close(ends[0]);
  ::waitpid(child, nullptr, 0);
}

// Real time, because much of a call is spent waiting for the other process, which this thread's
// CPU time would leave out.
BENCHMARK(BM_EmptyCall_By_ComProxy)->UseRealTime();
BENCHMARK(BM_EmptyCall_By_SocketPingPong)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Has to exist before the server is registered and stay until the benchmarks are done, as the
  // proxy benchmark activates the server during the run.
  platform::testing::TempRegistry registry;
  RegisterTestServer(registry, TEST_SERVER);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A command-line filter or a failed activation can leave either figure at zero; then there is no
  // ratio to print.
  if (perCallCom > 0 && perCallSocket > 0)
    std::cout << "COM call / socket ping-pong: " << perCallCom / perCallSocket << " (goal: at most 2)\n";
  return 0;
}
