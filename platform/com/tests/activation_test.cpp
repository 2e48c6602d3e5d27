// Activation against hostile peers, as real processes: local servers that never answer, and a
// client that floods a real server with activation requests over its channel.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/testing/test_service.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_registry.h"

extern char** environ;

void OnLastTestServiceReleased() {}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Signal 0 delivers nothing and only tests whether the process exists. An ended child that nobody
// has waited for still has its process id, so ESRCH proves it was reaped as well.
bool GoneWithin(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class ActivationTest : public ::testing::Test {
 protected:
  // The time-out lives outside the fixture, so a test that shortens it would otherwise pass the
  // short value on to the tests after it.
  void TearDown() override { platform::com::SetActivationTimeout(60s); }

  platform::testing::TempRegistry registry_;
  // Must stay below `registry_`: members are initialized in declaration order, and this one reads
  // the registry's folder.
  const std::string folder_ = registry_.dir().string();
};

// Servers that take their channel and never answer: the client's wait ends with the time-out,
// and the server is ended (and reaped) rather than left behind.
TEST_F(ActivationTest, ServerThatNeverAnswersIsEndedAndTheActivationFails) {
  struct Case {
    const char* name;
    const char* body;  // shell script after it wrote its process id
  };
  // `exec` replaces the shell, so the recorded process id is that of `sleep` itself. The stopped
  // shell would leave a SIGTERM pending, but SIGKILL ends it even while stopped.
  const Case cases[] = {
      {"never reads its channel", "exec sleep 600"},
      {"stops itself", "kill -STOP $$"},
  };
  const auto timeout = 500ms;
  platform::com::SetActivationTimeout(timeout);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pidFile = folder_ + "/server.pid";
    const std::string script = folder_ + "/server.sh";
    // Without this, the second case could read the process id left by the first.
    std::filesystem::remove(pidFile);
    // The id is written under another name and then moved, so the file is complete once it exists.
    // The temporary stream closes at the end of this statement, before the script can be run.
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << pidFile << ".new'\nmv '" << pidFile
                          << ".new' '" << pidFile << "'\n" << c.body << "\n";
    ::chmod(script.c_str(), 0755);
    RegisterTestServer(registry_, script);

    const auto start = Clock::now();
    // Runs on its own thread so that the test can bound the wait. The future's destructor blocks
    // until the call returns, which is why a stuck activation has its server killed below.
    auto activation = std::async(std::launch::async, [] {
      platform::com::ComPtr<ITestService> service;
      return CoCreateInstance(kTestServiceClsid, nullptr, CLSCTX_LOCAL_SERVER, ITestService::iid,
                              service.PutVoid());
    });
    const bool returned = activation.wait_for(20s) == std::future_status::ready;
    const auto took = Clock::now() - start;
    pid_t server = 0;
    std::ifstream(pidFile) >> server;
    // An unread id stays 0, and kill(0, ...) would signal this test's own process group.
    ASSERT_GT(server, 0);
    if (!returned) {
      ADD_FAILURE() << "the activation still waits";
      ::kill(server, SIGKILL);  // ends the wait, so the test can end
    }
    EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE, activation.get());
    // A failure sooner than this would have another cause than the time-out, such as a script that
    // could not be started.
    EXPECT_GE(took, timeout);
    EXPECT_TRUE(GoneWithin(server, 5s));
  }
}

// A frame of the channel's wire form: size, kind, call id, no references, then the body.
std::vector<std::byte> Frame(std::uint8_t kind, std::uint32_t callId,
                             const std::vector<std::byte>& body) {
  // Four bytes of size, then nine of header: kind at offset 4, call id at 5, reference count at 9.
  // The body starts at 13.
  std::vector<std::byte> frame(4 + 9);
  // The size leaves out its own four bytes. An activation request has a body of 32 bytes, so it
  // says 41 and the frame is 45 bytes long.
  const std::uint32_t size = static_cast<std::uint32_t>(9 + body.size());
  const std::uint32_t references = 0;
  std::memcpy(frame.data(), &size, 4);
  std::memcpy(frame.data() + 4, &kind, 1);
  std::memcpy(frame.data() + 5, &callId, 4);
  std::memcpy(frame.data() + 9, &references, 4);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// The body is the class id followed by the interface id, 16 bytes each, sent as kind 4.
std::vector<std::byte> ActivationRequest(std::uint32_t callId, const CLSID& clsid, const IID& iid) {
  std::vector<std::byte> body(2 * sizeof(GUID));
  std::memcpy(body.data(), &clsid, sizeof(GUID));
  std::memcpy(body.data() + sizeof(GUID), &iid, sizeof(GUID));
  return Frame(4, callId, body);
}

// Reads frames from `fd` until the reply to `callId`; its HRESULT, or nullopt when none came
// within `limit`.
std::optional<HRESULT> AwaitReply(int fd, std::uint32_t callId, Clock::duration limit) {
  // One deadline covers the whole wait, so a stream of unrelated frames cannot extend it.
  const auto deadline = Clock::now() + limit;
  std::vector<std::byte> received;
  for (;;) {
    // A single read may bring several frames or a part of one. Complete frames are taken off the
    // front, and a partial one stays until more bytes arrive.
    while (received.size() >= 4) {
      std::uint32_t size;
      std::memcpy(&size, received.data(), 4);
      if (received.size() < 4 + size) break;
      std::uint8_t kind;
      std::uint32_t id, references;
      std::memcpy(&kind, received.data() + 4, 1);
      std::memcpy(&id, received.data() + 5, 4);
      std::memcpy(&references, received.data() + 9, 4);
      if (kind == 2 && id == callId) {
        HRESULT hr;
        // The result follows the 13 header bytes and one 25-byte record (1 + 8 + 16) per
        // reference: offset 13 without references, 38 with one.
        std::memcpy(&hr, received.data() + 13 + references * (1 + 8 + sizeof(GUID)), sizeof hr);
        return hr;
      }
      received.erase(received.begin(), received.begin() + 4 + size);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd input{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&input, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    std::byte buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    received.insert(received.end(), buffer, buffer + n);
  }
}

// Requests for a class the server never registers each wait 30 s there; they must not take a
// thread each, nor hold up a request the server can serve at once.
TEST_F(ActivationTest, WaitingActivationsTakeNoThreadEachAndHoldUpNoOther) {
  int ends[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both sockets are close-on-exec, but the duplicate at 3 is not, so it is the one the server
  // keeps.
  posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.emplace_back("BRIMLOW_COM_CHANNEL_FD=3");
  // Pointers are taken once the list of strings is complete, since adding a string may move the
  // others and leave the pointers dangling.
  std::vector<char*> env;
  for (auto& e : environment) env.push_back(e.data());
  env.push_back(nullptr);
  char program[] = TEST_SERVER;
  char* argv[] = {program, nullptr};
  pid_t server = 0;
  ASSERT_EQ(0, ::posix_spawn(&server, program, &actions, nullptr, argv, env.data()));
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  const int channel = ends[0];

  constexpr std::uint32_t kWaiting = 1000;
  const CLSID unregistered = platform::MakeGuid("6A1F0C3E-2B4D-4E5F-8A9B-0C1D2E3F4A5B");
  std::vector<std::byte> requests;
  for (std::uint32_t id = 1; id <= kWaiting; ++id) {
    const auto frame = ActivationRequest(id, unregistered, ITestService::iid);
    requests.insert(requests.end(), frame.begin(), frame.end());
  }
  // Sent last, behind the 1000 waiting requests, so a server that handled them one after another
  // could not reach it in time.
  const auto served = ActivationRequest(kWaiting + 1, kTestServiceClsid, ITestService::iid);
  requests.insert(requests.end(), served.begin(), served.end());
  std::size_t sent = 0;
  while (sent < requests.size()) {
    // A send may take just part of the data. MSG_NOSIGNAL makes a server that has gone show as an
    // error here instead of ending the test with SIGPIPE.
    const ssize_t n = ::send(channel, requests.data() + sent, requests.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }

  EXPECT_EQ(std::optional<HRESULT>(S_OK), AwaitReply(channel, kWaiting + 1, 10s));
  // Each entry under `task` is one thread. The reply came after the server had read the requests
  // ahead of it, so threads started for them would be counted.
  std::size_t threads = 0;
  for (const auto& entry : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(server) + "/task")) {
    (void)entry;
    ++threads;
  }
  EXPECT_LE(threads, 8u);

  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  ::close(channel);
}

}  // namespace
