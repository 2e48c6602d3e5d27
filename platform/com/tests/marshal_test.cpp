// The runtime between two processes: a test service in a local server started through the
// registry, called from this process's single-threaded apartment.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/com/global_interface_table.h"
#include "platform/com/testing/test_service.h"
#include "platform/message_loop.h"

void OnLastTestServiceReleased() {}

namespace {

using platform::com::ComPtr;
using platform::UniqueBstr;

// The host's end of a nested call: it records the depth and thread of each notification and calls
// the service again until the depth reaches 0.
class Callback : public ITestCallback {
 public:
  using Interfaces = platform::com::Implements<ITestCallback>;
  HRESULT Notify(int depth, ITestService* service) override {
    // Throws before recording anything, so a throwing handler leaves both lists empty.
    if (throws) throw std::runtime_error("the host's handler throws");
    depths.push_back(depth);
    threads.push_back(std::this_thread::get_id());
    if (depth > 0) return service->CallBack(this, depth);
    return S_OK;
  }
  bool throws = false;
  std::vector<int> depths;
  std::vector<std::thread::id> threads;
};

// Dispatches this thread's messages until `done`.
void PumpUntil(const std::function<bool()>& done) {
  // Polls instead of blocking, because `done` may become true without a message arriving to wake
  // this thread.
  while (!done()) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A child that has ended but was not reaped still counts as present.
bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Kills `pid` unless dismissed within `limit`: a call that never gets its reply then fails with
// RPC_E_DISCONNECTED instead of hanging the test.
class KillAfter {
 public:
  KillAfter(pid_t pid, std::chrono::seconds limit)
      : thread_([this, pid, limit] {
          std::unique_lock lock(mutex_);
          // The predicate is tested before waiting as well, so a dismissal that comes before this
          // thread first runs is not lost. wait_for returns false just when the limit passed with
          // `done_` still unset.
          if (!dismissed_.wait_for(lock, limit, [&] { return done_; })) ::kill(pid, SIGKILL);
        }) {}
  ~KillAfter() {
    {
      // Setting the flag under the mutex keeps it from changing between the waiter's test and its
      // sleep, where the notification would be missed. The join then keeps the members alive until
      // the thread has finished with them.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    dismissed_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable dismissed_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members it uses exist
};

class MarshalTest : public ::testing::Test {
 protected:
  // The class must be registered before it is activated. The server runs as a separate process and
  // is reached through `service_`.
  void SetUp() override {
    RegisterTestServer(registry_, TEST_SERVER);
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
    ASSERT_EQ(S_OK, CoCreateInstance(kTestServiceClsid, nullptr, CLSCTX_LOCAL_SERVER,
                                     ITestService::iid, service_.PutVoid()));
  }
  void TearDown() override {
    // The proxy has to go while COM is still initialized on this thread.
    service_.Reset();
    CoUninitialize();
  }

  platform::testing::TempRegistry registry_;
  ComPtr<ITestService> service_;
};

TEST_F(MarshalTest, EveryWireTypeRoundTrips) {
  // Five UTF-16 units before the terminator: a, NUL, b and the two surrogates of the emoji.
  const char16_t embedded[] = u"a\0b\U0001F600";
  struct Case {
    const char* name;
    std::function<void(ITestService*)> check;
  };
  const Case cases[] = {
      {"int extremes",
       [](ITestService* s) {
         for (int v : {0, -1, INT32_MIN, INT32_MAX}) {
           // Differs from the values sent, so a result that was not written cannot pass for a
           // correct one.
           int out = 12345;
           EXPECT_EQ(S_OK, s->EchoInt(v, &out));
           EXPECT_EQ(v, out);
         }
       }},
      {"HRESULT as int", [](ITestService* s) {
         // A failure code passed as data must arrive as a plain value and not turn into the result
         // of the call.
         int out = 0;
         EXPECT_EQ(S_OK, s->EchoInt(E_INVALIDARG, &out));
         EXPECT_EQ(E_INVALIDARG, out);
       }},
      {"OLE_HANDLE all 32 bits", [](ITestService* s) {
         OLE_HANDLE out = 0;
         EXPECT_EQ(S_OK, s->EchoHandle(0xFEDCBA98u, &out));
         EXPECT_EQ(0xFEDCBA98u, out);
       }},
      {"VARIANT_BOOL raw 16 bits", [](ITestService* s) {
         // The values 1 and 0x1234 would be lost if the wire reduced a VARIANT_BOOL to true or
         // false.
         for (VARIANT_BOOL v : {VARIANT_TRUE, VARIANT_FALSE, VARIANT_BOOL{1}, VARIANT_BOOL{0x1234}}) {
           VARIANT_BOOL out = 77;
           EXPECT_EQ(S_OK, s->EchoBool(v, &out));
           EXPECT_EQ(v, out);
         }
       }},
      {"BSTR null stays null", [](ITestService* s) {
         BSTR out = SysAllocString(u"stale");
         // The call overwrites `out` without freeing what it held, so the old string is kept here
         // to be freed afterwards.
         BSTR stale = out;
         EXPECT_EQ(S_OK, s->EchoBstr(nullptr, &out));
         EXPECT_EQ(nullptr, out);
         SysFreeString(stale);
       }},
      {"BSTR empty stays empty", [](ITestService* s) {
         UniqueBstr in(SysAllocString(u""));
         BSTR out = nullptr;
         EXPECT_EQ(S_OK, s->EchoBstr(in.get(), &out));
         // SysStringLen gives 0 for a null BSTR too, so the pointer itself has to be checked.
         ASSERT_NE(nullptr, out);
         EXPECT_EQ(0u, SysStringLen(out));
         SysFreeString(out);
       }},
      {"BSTR keeps embedded NULs and surrogates", [&](ITestService* s) {
         // The length is explicit because SysAllocString would stop at the embedded NUL.
         UniqueBstr in(SysAllocStringLen(embedded, 5));
         BSTR out = nullptr;
         EXPECT_EQ(S_OK, s->EchoBstr(in.get(), &out));
         EXPECT_EQ(platform::BstrView(in.get()), platform::BstrView(out));
         SysFreeString(out);
       }},
      {"record", [](ITestService* s) {
         // 1.25 has an exact binary form, so comparing for equality is sound.
         const TestRecord in{-5, 7, -2, 1.25};
         TestRecord out{};
         EXPECT_EQ(S_OK, s->EchoRecord(in, &out));
         EXPECT_EQ(in.left, out.left);
         EXPECT_EQ(in.top, out.top);
         EXPECT_EQ(in.flags, out.flags);
         EXPECT_EQ(in.scale, out.scale);
       }},
      {"null [out] pointer reaches the callee", [](ITestService* s) {
         EXPECT_EQ(E_POINTER, s->EchoInt(1, nullptr));
         EXPECT_EQ(E_POINTER, s->EchoBstr(nullptr, nullptr));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(service_.Get());
  }
}

TEST_F(MarshalTest, ErrorInfoComesBackWithTheReply) {
  UniqueBstr text = platform::MakeBstr(u"it broke");
  EXPECT_EQ(E_BOUNDS, service_->Fail(E_BOUNDS, text.get()));
  ComPtr<IErrorInfo> info;
  // GetErrorInfo empties this thread's slot, so what the second query below finds can come only
  // from the later call.
  ASSERT_EQ(S_OK, GetErrorInfo(0, info.Put()));
  BSTR description = nullptr;
  info->GetDescription(&description);
  EXPECT_EQ(u"it broke", platform::BstrView(description));
  SysFreeString(description);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(ITestService::iid, guid);

  // A later call without error info leaves none behind.
  int out = 0;
  EXPECT_EQ(S_OK, service_->EchoInt(1, &out));
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, info.Put()));
}

TEST_F(MarshalTest, AnExceptionEscapingACallIsAnsweredWithServerFault) {
  int pid = 0;
  ASSERT_EQ(S_OK, service_->ProcessId(&pid));
  auto throwing = platform::com::MakeComObject<Callback>();
  throwing->throws = true;
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
  };
  const Case cases[] = {
      {"the server's object throws into the host", [&] { return service_->Throw(); }},
      // The server waits for the handler's reply before it answers the host.
      {"the host's handler throws into the server",
       [&] { return service_->CallBack(throwing.Get(), 1); }},
  };
  // Declared outside the loop, so one limit of 30 seconds covers both cases, and its destructor
  // dismisses it when the test ends.
  const KillAfter watchdog(pid, std::chrono::seconds(30));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RPC_E_SERVERFAULT, c.call());
    int out = 0;  // both sides go on serving
    EXPECT_EQ(S_OK, service_->EchoInt(7, &out));
    EXPECT_EQ(7, out);
  }
}

TEST_F(MarshalTest, CallbacksReenterTheWaitingApartment) {
  auto callback = platform::com::MakeComObject<Callback>();
  // This thread is blocked in the outer call while the notifications arrive, so its wait has to
  // serve them. Depth 3 gives Notify(2), which calls CallBack(2), then Notify(1), CallBack(1) and
  // Notify(0), where the nesting ends.
  EXPECT_EQ(S_OK, service_->CallBack(callback.Get(), 3));
  EXPECT_EQ((std::vector<int>{2, 1, 0}), callback->depths);
  for (auto id : callback->threads) EXPECT_EQ(std::this_thread::get_id(), id);
}

TEST_F(MarshalTest, ObjectReferencesKeepIdentityAndNull) {
  auto callback = platform::com::MakeComObject<Callback>();
  ComPtr<ITestCallback> back;
  EXPECT_EQ(S_OK, service_->EchoObject(callback.Get(), back.Put()));
  // An object that returns to its own apartment must be the original pointer, not a proxy for it.
  EXPECT_EQ(static_cast<ITestCallback*>(callback.Get()), back.Get());

  // A non-null marker that is not dereferenced; it shows that the call really writes null.
  ITestCallback* none = reinterpret_cast<ITestCallback*>(1);
  EXPECT_EQ(S_OK, service_->EchoObject(nullptr, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(E_POINTER, service_->CallBack(nullptr, 1));

  // QueryInterface through the proxy: its identity, and nothing the object lacks.
  ComPtr<IUnknown> a, b;
  // COM identity: asking one object for IUnknown must give the same pointer each time, also
  // through a proxy.
  EXPECT_EQ(S_OK, service_.As(&a));
  EXPECT_EQ(S_OK, a->QueryInterface(IUnknown::iid, b.PutVoid()));
  EXPECT_EQ(a.Get(), b.Get());
  ComPtr<ITestCallback> wrong;
  EXPECT_EQ(E_NOINTERFACE, service_.As(&wrong));
}

TEST_F(MarshalTest, TenMegabyteBstr) {
  // 5,242,880 units of two bytes make 10 MiB. The NUL near the start and the different last
  // character reveal a copy that is cut short.
  std::u16string big(10 * 1024 * 1024 / 2, u'x');
  big[12345] = u'\0';
  big.back() = u'z';
  UniqueBstr in = platform::MakeBstr(big);
  BSTR out = nullptr;
  ASSERT_EQ(S_OK, service_->EchoBstr(in.get(), &out));
  EXPECT_EQ(big, platform::BstrView(out));
  SysFreeString(out);
}

TEST_F(MarshalTest, ProxyWorksFromAnotherThreadAndThroughTheGlobalTable) {
  ComPtr<IGlobalInterfaceTable> table;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IGlobalInterfaceTable::iid, table.PutVoid()));
  // The other thread gets cookies instead of raw pointers, and the table gives it an interface
  // pointer fit for the thread that asks.
  DWORD serviceCookie = 0, callbackCookie = 0;
  ASSERT_EQ(S_OK, table->RegisterInterfaceInGlobal(service_.Get(), ITestService::iid, &serviceCookie));
  auto callback = platform::com::MakeComObject<Callback>();
  ASSERT_EQ(S_OK, table->RegisterInterfaceInGlobal(callback.Get(), ITestCallback::iid, &callbackCookie));

  std::atomic<bool> done = false;
  HRESULT direct = E_FAIL, fetched = E_FAIL, viaCallback = E_FAIL;
  int echoed = 0;
  std::thread other([&] {
    direct = service_->EchoInt(41, &echoed);  // the proxy itself, from a thread outside COM
    ComPtr<ITestService> service;
    ComPtr<ITestCallback> cb;
    fetched = table->GetInterfaceFromGlobal(serviceCookie, ITestService::iid, service.PutVoid());
    if (SUCCEEDED(fetched)) fetched = table->GetInterfaceFromGlobal(callbackCookie, ITestCallback::iid, cb.PutVoid());
    // The callback is an object of the main thread's apartment: this thread gets a proxy.
    if (SUCCEEDED(fetched)) viaCallback = service->CallBack(cb.Get(), 1);
    done = true;
  });
  // The callback lives in this apartment, so its notification is delivered here. Joining without
  // dispatching messages would leave both threads waiting for each other.
  PumpUntil([&] { return done.load(); });
  other.join();
  EXPECT_EQ(S_OK, direct);
  EXPECT_EQ(41, echoed);
  EXPECT_EQ(S_OK, fetched);
  EXPECT_EQ(S_OK, viaCallback);
  // CallBack with depth 1 notifies with 0, which makes no further call, so a single entry is
  // expected.
  ASSERT_EQ((std::vector<int>{0}), callback->depths);
  EXPECT_EQ(std::this_thread::get_id(), callback->threads[0]);
  EXPECT_EQ(S_OK, table->RevokeInterfaceFromGlobal(serviceCookie));
  EXPECT_EQ(S_OK, table->RevokeInterfaceFromGlobal(callbackCookie));
}

TEST_F(MarshalTest, CallersOutsideComEachGetTheirOwnReply) {
  // A waiting caller reads the replies of the others too; each must still reach its own caller.
  constexpr int kThreads = 3, kCalls = 200;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      // The first caller waits for a slow reply while the others are calling, which makes their
      // waits overlap.
      if (t == 0 && service_->Sleep(100) != S_OK) ++wrong;
      for (int i = 0; i < kCalls; ++i) {
        // The value is unique across threads: thread 1 uses 200 to 399 and thread 2 uses 400 to
        // 599. A reply given to the wrong caller therefore shows as a wrong number.
        const int value = t * kCalls + i;
        int out = -1;
        if (service_->EchoInt(value, &out) != S_OK || out != value) ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(0, wrong.load());
}

TEST_F(MarshalTest, AnApartmentWaitingForMessagesHandsRepliesToCallersOnOtherThreads) {
  // After a call of its own, this apartment reads the connection itself while it waits for
  // messages; replies for a thread outside COM must still reach that thread.
  int out = 0;
  ASSERT_EQ(S_OK, service_->EchoInt(1, &out));
  const DWORD self = GetCurrentThreadId();
  std::atomic<int> wrong = 0;
  std::thread caller([&] {
    for (int i = 0; i < 200; ++i) {
      int echoed = -1;
      if (service_->EchoInt(i, &echoed) != S_OK || echoed != i) ++wrong;
    }
    // Posted after the last reply, so the loop below waits for messages during the calls. WM_QUIT
    // makes GetMessageW return 0 and ends it.
    PostThreadMessageW(self, WM_QUIT, 0, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  caller.join();
  EXPECT_EQ(0, wrong.load());
}

TEST_F(MarshalTest, ServerKilledMidCallDisconnects) {
  int pid = 0;
  ASSERT_EQ(S_OK, service_->ProcessId(&pid));
  // The id known on this side must agree with the one the server reports about itself.
  EXPECT_EQ(pid, platform::com::GetServerProcessId(service_.Get()));
  HRESULT slow = S_OK;
  std::atomic<bool> done = false;
  std::thread caller([&] {
    slow = service_->Sleep(20000);
    done = true;
  });
  // Gives the call time to reach the server. The 20 seconds it sleeps there leave ample room for
  // the kill to land in the middle.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(0, ::kill(pid, SIGKILL));
  caller.join();
  EXPECT_EQ(RPC_E_DISCONNECTED, slow);
  int out = 0;
  // The broken connection stays broken: a new call on the same proxy fails too and starts no other
  // server.
  EXPECT_EQ(RPC_E_DISCONNECTED, service_->EchoInt(1, &out));
}

TEST_F(MarshalTest, SingleUseClassObjectsGiveEachActivationItsOwnServer) {
  ComPtr<ITestService> second;
  ASSERT_EQ(S_OK, CoCreateInstance(kTestServiceClsid, nullptr, CLSCTX_LOCAL_SERVER,
                                   ITestService::iid, second.PutVoid()));
  const pid_t first = platform::com::GetServerProcessId(service_.Get());
  const pid_t other = platform::com::GetServerProcessId(second.Get());
  EXPECT_NE(0, other);
  EXPECT_NE(first, other);

  // Releasing the last reference ends that server; the other one stays.
  second.Reset();
  // The server ends on its own some time after the release, so its exit is polled for instead of
  // expected at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ProcessGone(other) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ProcessGone(other));
  EXPECT_FALSE(ProcessGone(first));
}

// What the server's descriptors refer to, as /proc shows them ("pipe:[123]", "/dev/null", ...).
std::vector<std::string> DescriptorTargets(pid_t pid) {
  std::vector<std::string> targets;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    // A descriptor may close between the listing and this read. With an error code the result is
    // then an empty string instead of an exception.
    std::error_code error;
    targets.push_back(std::filesystem::read_symlink(fd.path(), error).string());
  }
  return targets;
}

// The mask of ignored signals from /proc/<pid>/status.
unsigned long long IgnoredSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The label takes seven characters. The rest is a hexadecimal mask, and stoull skips the tab
    // in front of it.
    if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  // With no such line, every signal counts as ignored, so the caller's check fails instead of
  // passing without evidence.
  return ~0ull;
}

TEST_F(MarshalTest, ServerInheritsNoOtherDescriptorOfTheHost) {
  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));  // inheritable, as a careless host leaves them
  struct stat info;
  ASSERT_EQ(0, ::fstat(ends[0], &info));
  // Both ends of a pipe share one inode, so this single name finds either of them.
  const std::string pipe = "pipe:[" + std::to_string(info.st_ino) + "]";
  // The fixture's server was started before the pipe existed, so it takes a new one to show what
  // is inherited.
  ComPtr<ITestService> second;
  ASSERT_EQ(S_OK, CoCreateInstance(kTestServiceClsid, nullptr, CLSCTX_LOCAL_SERVER,
                                   ITestService::iid, second.PutVoid()));
  const std::vector<std::string> targets = DescriptorTargets(platform::com::GetServerProcessId(second.Get()));
  ::close(ends[0]);
  ::close(ends[1]);
  // An empty list would make the search below pass without having looked at anything.
  EXPECT_FALSE(targets.empty());
  EXPECT_EQ(targets.end(), std::find(targets.begin(), targets.end(), pipe));
}

// A host may ignore SIGCHLD or reap every child itself; its servers still work, their end still
// shows as RPC_E_DISCONNECTED, and nothing waits for a child that is gone.
TEST_F(MarshalTest, HostThatReapsChildrenItselfKeepsWorking) {
  struct Case {
    const char* name;
    bool ignoreSigchld;
  };
  for (const Case& c : {Case{"SIGCHLD ignored", true}, Case{"waitpid(-1) in a thread", false}}) {
    SCOPED_TRACE(c.name);
    struct sigaction previous = {}, ignore = {};
    ignore.sa_handler = SIG_IGN;
    if (c.ignoreSigchld) {
      ASSERT_EQ(0, ::sigaction(SIGCHLD, &ignore, &previous));
    }
    std::atomic<bool> stop = false;
    std::thread reaper;
    if (!c.ignoreSigchld) {
      // Takes whichever child has ended, so a wait for the server elsewhere in this process may
      // find nothing. WNOHANG keeps the loop able to notice `stop`.
      reaper = std::thread([&] {
        while (!stop) {
          ::waitpid(-1, nullptr, WNOHANG);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }

    ComPtr<ITestService> second;
    ASSERT_EQ(S_OK, CoCreateInstance(kTestServiceClsid, nullptr, CLSCTX_LOCAL_SERVER,
                                     ITestService::iid, second.PutVoid()));
    const pid_t pid = platform::com::GetServerProcessId(second.Get());
    // Signal n is bit n - 1 of the mask. Where SIGCHLD is 17, this tests bit 16, or 0x10000.
    EXPECT_EQ(0u, IgnoredSignals(pid) & (1ull << (SIGCHLD - 1))) << "the server inherited SIG_IGN";
    int out = 0;
    EXPECT_EQ(S_OK, second->EchoInt(7, &out));
    EXPECT_EQ(7, out);
    ASSERT_EQ(0, ::kill(pid, SIGKILL));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    HRESULT hr = S_OK;
    // The end of the connection may be noticed a little after the kill, so calls that still
    // succeed are repeated until one fails or five seconds pass.
    while ((hr = second->EchoInt(1, &out)) == S_OK && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(RPC_E_DISCONNECTED, hr);
    // Releasing a proxy whose server is already dead and reaped must return, and the fixture's own
    // server must go on answering.
    second.Reset();
    EXPECT_EQ(S_OK, service_->EchoInt(3, &out));

    stop = true;
    // A std::thread destroyed while still joinable ends the program, so the reaper is stopped and
    // joined before the next case.
    if (reaper.joinable()) reaper.join();
    if (c.ignoreSigchld) {
      ASSERT_EQ(0, ::sigaction(SIGCHLD, &previous, nullptr));
    }
  }
}

}  // namespace
