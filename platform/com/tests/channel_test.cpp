// A connection between two channels of this process, with a relay between their sockets that can
// hold back part of what one side sends.

#include "platform/com/channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/com/testing/test_service.h"
#include "platform/message_loop.h"

void OnLastTestServiceReleased() {}

namespace {

using platform::com::Channel;
using platform::com::ComPtr;
using namespace std::chrono_literals;

// Copies bytes between `exporterPeer` and `importerPeer`. The first time the importer side sends,
// only half of it goes on at once, the rest after `stall`.
class Relay {
 public:
  Relay(int exporterPeer, int importerPeer, std::chrono::milliseconds stall)
      : thread_([=, this] { Run(exporterPeer, importerPeer, stall); }) {}
  ~Relay() {
    stop_ = true;
    thread_.join();
  }

  std::atomic<bool> released = false;  // the held-back half went on

 private:
  void Run(int exporterPeer, int importerPeer, std::chrono::milliseconds stall) {
    bool stalled = false;
    std::vector<char> buffer(1 << 16);
    while (!stop_) {
      pollfd fds[2] = {{exporterPeer, POLLIN, 0}, {importerPeer, POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const int to = i == 0 ? importerPeer : exporterPeer;
        const ssize_t n = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        std::size_t sent = 0;
        if (i == 1 && !stalled) {
          stalled = true;
          sent = static_cast<std::size_t>(n) / 2;
          ::send(to, buffer.data(), sent, MSG_NOSIGNAL);
          std::this_thread::sleep_for(stall);
          released = true;
        }
        ::send(to, buffer.data() + sent, static_cast<std::size_t>(n) - sent, MSG_NOSIGNAL);
      }
    }
  }

  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

TEST(ChannelTest, AHalfSentCallDoesNotHoldUpTheApartmentThatReadsIt) {
  int exporterEnds[2], importerEnds[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, exporterEnds));
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, importerEnds));
  auto exporter = Channel::Open(exporterEnds[0], 0);
  auto importer = Channel::Open(importerEnds[0], 0);
  {
    Relay relay(exporterEnds[1], importerEnds[1], 400ms);
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
    // Exported from this apartment, which from now on reads the exporter's socket while it waits.
    auto service = platform::com::MakeComObject<TestService>();
    ComPtr<ITestService> proxy;
    ASSERT_EQ(S_OK, importer->Import(exporter->Export(service.Get(), ITestService::iid))
                        .As(&proxy));

    const DWORD self = GetCurrentThreadId();
    HRESULT hr = E_FAIL;
    int out = 0;
    std::thread caller([&] {
      hr = proxy->EchoInt(42, &out);
      PostThreadMessageW(self, WM_QUIT, 0, 0);
    });
    // Posted while the call's second half is held back: this thread must get it meanwhile.
    std::thread poster([&] {
      std::this_thread::sleep_for(150ms);
      PostThreadMessageW(self, WM_USER, 0, 0);
    });
    bool userSeen = false, userWhileHeldBack = false;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_USER) {
        userSeen = true;
        userWhileHeldBack = !relay.released;
      }
      DispatchMessageW(&msg);
    }
    caller.join();
    poster.join();
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(42, out);
    EXPECT_TRUE(userSeen);
    EXPECT_TRUE(userWhileHeldBack);
    proxy.Reset();
    CoUninitialize();
  }
  exporter->Close();
  importer->Close();
  exporter->WaitClosed();
  importer->WaitClosed();
  ::close(exporterEnds[1]);
  ::close(importerEnds[1]);
}

}  // namespace
