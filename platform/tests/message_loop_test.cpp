/*
 * Exercises the message queue, timers, windows and waiting functions of the message loop on real
 * threads and real time. Most tests create a recording window, post or send to it, retrieve and
 * dispatch the messages, and compare what the window saw. The queue belongs to the thread, so the
 * fixture empties it after each test. Sleeps and time-outs are chosen around the timer periods, so
 * changing one means checking the other.
 */
#include "platform/message_loop.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/window_impl.h"

namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A message reduced to the two fields the tests compare; the defaulted equality lets whole
// sequences be matched.
struct Received {
  UINT message;
  WPARAM wParam;
  friend bool operator==(const Received&, const Received&) = default;
};

// GoogleTest finds this by its name and argument type and uses it to print mismatches.
void PrintTo(const Received& r, std::ostream* os) { *os << "{" << r.message << ", " << r.wParam << "}"; }

// Records every message its window procedure sees, creation and destruction included.
class RecordingWindow : public platform::WindowImpl {
 public:
  // Called from the body, when the members already exist, so that the creation messages can be
  // recorded.
  RecordingWindow() { Create(); }
  ~RecordingWindow() override = default;

  std::vector<Received> received;
  std::function<void(UINT message, WPARAM wParam)> onMessage;
  bool finalMessage = false;

  std::vector<Received> UserMessages() const {
    std::vector<Received> result;
    for (const Received& r : received) {
      // WM_APP lies above WM_USER, so application messages are kept as well; creation, destruction
      // and timer messages are dropped.
      if (r.message >= WM_USER) result.push_back(r);
    }
    return result;
  }

 protected:
  bool ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result) override {
    // Recorded before the callback runs, so a callback that destroys the window or runs a nested
    // loop finds its own message already listed.
    received.push_back({message, wParam});
    if (onMessage) onMessage(message, wParam);
    // Doubling makes a result traceable to its message: a send with wParam 7 must return 14.
    result = static_cast<LRESULT>(wParam) * 2;
    return message >= WM_USER;
  }
  void OnFinalMessage(HWND) override { finalMessage = true; }
};

// A timeout of 0 only tests the present state; a positive one waits up to that many milliseconds.
bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

// Retrieves and dispatches what waits now; returns the messages retrieved.
std::vector<UINT> Drain() {
  std::vector<UINT> seen;
  MSG msg{};
  // Messages posted by a handler during dispatch are picked up too, since the loop ends only when
  // a peek finds nothing.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    seen.push_back(msg.message);
    DispatchMessageW(&msg);
  }
  return seen;
}

class MessageLoopTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, so windows local to the test are already gone.
  void TearDown() override { Drain(); }  // the main thread's queue outlives the test
};

TEST_F(MessageLoopTest, PostedMessagesArriveInOrderAndReachTheProcedure) {
  RecordingWindow window;
  ASSERT_NE(nullptr, window.hwnd());
  EXPECT_THAT(window.received, ElementsAre(Received{WM_NCCREATE, 0}, Received{WM_CREATE, 0}));
  for (WPARAM i = 0; i < 5; ++i) {
    // The message number alternates while wParam counts up, so a queue that grouped messages by
    // number would fail the order check.
    ASSERT_TRUE(PostMessageW(window.hwnd(), WM_USER + static_cast<UINT>(i % 2), i, 0));
  }
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 9, 0));
  MSG msg{};
  std::vector<WPARAM> order;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
    order.push_back(msg.wParam);
    DispatchMessageW(&msg);  // the thread message reaches no procedure
  }
  EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 4, 9));
  EXPECT_THAT(window.UserMessages(),
              ElementsAre(Received{WM_USER, 0}, Received{WM_USER + 1, 1}, Received{WM_USER, 2},
                          Received{WM_USER + 1, 3}, Received{WM_USER, 4}));
  // A send returns the procedure's result, 7 * 2 = 14, with no retrieval in between.
  EXPECT_EQ(14, SendMessageW(window.hwnd(), WM_USER + 7, 7, 0));
  EXPECT_EQ((Received{WM_USER + 7, 7}), window.received.back());
}

// The procedure is a plain function pointer without captures, so what it refuses and what it saw
// are kept in globals.
UINT refusedMessage = WM_NULL;
std::vector<UINT> refusingProcSaw;
LRESULT RefusingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  refusingProcSaw.push_back(message);
  // The two creation messages refuse differently: WM_NCCREATE with FALSE, WM_CREATE with -1.
  if (message == refusedMessage) return message == WM_NCCREATE ? FALSE : -1;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(MessageLoopTest, CreationRefusedByTheProcedureYieldsNoWindow) {
  struct Case {
    UINT refuse;
    std::vector<UINT> expected;
  };
  // A window refused at WM_NCCREATE gets only WM_NCDESTROY; one refused at WM_CREATE had got
  // further and gets WM_DESTROY first.
  const Case cases[] = {
      {WM_NCCREATE, {WM_NCCREATE, WM_NCDESTROY}},
      {WM_CREATE, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse);
    refusedMessage = c.refuse;
    // Both cases share the record, so it must be emptied before each creation.
    refusingProcSaw.clear();
    EXPECT_EQ(nullptr, platform::CreateMessageWindow(&RefusingProc, nullptr));
    EXPECT_EQ(c.expected, refusingProcSaw);
  }
}

TEST_F(MessageLoopTest, PeekFiltersAndRemoveModes) {
  RecordingWindow a;
  RecordingWindow b;
  PostMessageW(a.hwnd(), WM_USER, 1, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_APP, 2, 0);
  PostMessageW(b.hwnd(), WM_USER + 5, 3, 0);
  struct Case {
    HWND hwnd;
    UINT min, max;
    WPARAM expected;  // 0: nothing matches
  };
  // A range of 0 to 0 means no limit on the message. The range from WM_USER + 1 to WM_USER + 10
  // passes over a's WM_USER and finds b's message, wParam 3.
  const Case cases[] = {
      {nullptr, 0, 0, 1},
      {HWND_THREAD_ONLY, 0, 0, 2},
      {b.hwnd(), 0, 0, 3},
      {nullptr, WM_USER + 1, WM_USER + 10, 3},
      {a.hwnd(), WM_APP, WM_APP, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // The 99 matches no expected value, so a peek that reports success without filling msg is
    // noticed.
    MSG msg{nullptr, WM_NULL, 99, 0, 0};
    const BOOL found = PeekMessageW(&msg, cases[i].hwnd, cases[i].min, cases[i].max, PM_NOREMOVE);
    EXPECT_EQ(cases[i].expected != 0, found != 0);
    if (found) {
      EXPECT_EQ(cases[i].expected, msg.wParam);
    }
  }
  // PM_NOREMOVE left all three; PM_REMOVE takes the filtered one out of the middle.
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, HWND_THREAD_ONLY, 0, 0, PM_REMOVE));
  EXPECT_EQ(2u, msg.wParam);
  // The two window messages keep their order after the one between them was taken.
  EXPECT_THAT(Drain(), ElementsAre(WM_USER, WM_USER + 5));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // WM_QUIT passes every filter.
  PostQuitMessage(4);
  // Neither a's window nor the WM_APP range matches the quit, yet it is returned.
  ASSERT_TRUE(PeekMessageW(&msg, a.hwnd(), WM_APP, WM_APP, PM_REMOVE));
  EXPECT_EQ(WM_QUIT, msg.message);
}

TEST_F(MessageLoopTest, QuitCarriesTheExitCodeAfterPostedMessages) {
  RecordingWindow window;
  PostQuitMessage(7);
  PostMessageW(window.hwnd(), WM_USER, 0, 0);
  MSG msg{};
  // The quit was requested first, but the posted message is retrieved before it.
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_USER, msg.message);
  // GetMessageW returns 0 for WM_QUIT, which is what ends an ordinary loop.
  ASSERT_EQ(0, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_QUIT, msg.message);
  EXPECT_EQ(7u, msg.wParam);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));  // retrieved once only

  // A WM_QUIT posted as a thread message keeps its place.
  PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 3, 0);
  PostMessageW(window.hwnd(), WM_USER, 0, 0);
  // Here the quit comes before the WM_USER posted after it, unlike one from PostQuitMessage.
  ASSERT_EQ(0, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(3u, msg.wParam);
}

TEST_F(MessageLoopTest, PumpMessagesUntilEndsOnItsConditionTheTimeOutOrAQuit) {
  RecordingWindow window;
  const HWND hwnd = window.hwnd();

  // Met by a message another thread posts: the messages before it are dispatched on the way.
  std::thread poster([hwnd] {
    std::this_thread::sleep_for(20ms);
    PostMessageW(hwnd, WM_USER, 1, 0);
    PostMessageW(hwnd, WM_USER + 1, 2, 0);
  });
  // The 30 seconds only bound a failing run; the second posted message meets the condition after
  // about 20 ms.
  EXPECT_TRUE(platform::PumpMessagesUntil([&] { return window.UserMessages().size() == 2; }, 30s));
  poster.join();
  EXPECT_THAT(window.UserMessages(), ElementsAre(Received{WM_USER, 1}, Received{WM_USER + 1, 2}));

  // Never met: returns false once the time-out passed, leaving no timer behind.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::PumpMessagesUntil([] { return false; }, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_THAT(Drain(), ::testing::IsEmpty());

  // A quit ends the wait and stays for the outer loop.
  PostQuitMessage(5);
  // False here stands for the quit; the GetMessageW below shows that it was put back with its exit
  // code.
  EXPECT_FALSE(platform::PumpMessagesUntil([] { return false; }, 30s));
  MSG msg{};
  ASSERT_EQ(0, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(5u, msg.wParam);
}

// Waits nested in one another, each ending on its own condition: a quit meant for the thread's
// loop, retrieved by the inner wait, ends neither wait and is there afterwards.
TEST_F(MessageLoopTest, NestedWaitsKeepingTheQuitEndOnTheirOwnConditions) {
  RecordingWindow window;
  PostMessageW(window.hwnd(), WM_USER, 1, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 6, 0);
  PostMessageW(window.hwnd(), WM_USER, 2, 0);
  PostMessageW(window.hwnd(), WM_USER, 3, 0);
  std::vector<std::string> ended;
  const auto received = [&] { return window.UserMessages().size(); };
  EXPECT_TRUE(platform::PumpMessagesKeepingQuit(
      [&] {
        // After message 1 the inner wait starts, passes the quit and dispatches message 2. The
        // ended check keeps it from starting again, and the outer wait goes on to message 3.
        if (received() == 1 && ended.empty()) {  // nested in the outer wait, as a dispatched message would run it
          EXPECT_TRUE(platform::PumpMessagesKeepingQuit([&] { return received() == 2; }, std::nullopt));
          ended.emplace_back("inner");
        }
        return received() == 3;
      },
      std::nullopt));
  ended.emplace_back("outer");
  EXPECT_THAT(ended, ElementsAre("inner", "outer"));
  MSG msg{};
  // Taken after both waits, the quit still carries its code 6.
  ASSERT_EQ(0, GetMessageW(&msg, nullptr, 0, 0)) << "the quit was lost";
  EXPECT_EQ(6u, msg.wParam);

  // A deadline ends a wait that is never met, leaving no timer behind.
  const auto start = std::chrono::steady_clock::now();
  // This wait takes a point in time and not a duration; std::nullopt above meant no deadline.
  EXPECT_FALSE(platform::PumpMessagesKeepingQuit([] { return false; }, start + 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_THAT(Drain(), ::testing::IsEmpty());
}

TEST_F(MessageLoopTest, WindowTimerReachesTheProcedureOncePerRetrieval) {
  RecordingWindow window;
  ASSERT_NE(0u, SetTimer(window.hwnd(), 42, 100, nullptr));
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));  // not due yet
  std::this_thread::sleep_for(250ms);                              // two periods pass
  // PM_NOREMOVE must leave the due timer message for the GetMessageW that follows.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(WM_TIMER, msg.message);
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(window.hwnd(), msg.hwnd);
  EXPECT_EQ(42u, msg.wParam);
  DispatchMessageW(&msg);
  EXPECT_EQ((Received{WM_TIMER, 42}), window.received.back());
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));  // one WM_TIMER, not one a period
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));                // the next period
  EXPECT_EQ(WM_TIMER, msg.message);
  EXPECT_TRUE(KillTimer(window.hwnd(), 42));
  // The first call removed the timer, so a second finds nothing to kill.
  EXPECT_FALSE(KillTimer(window.hwnd(), 42));
  // Longer than the 100 ms period, so a timer still running would show up.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

// Timer procedures are plain functions, so their calls are recorded in a global that the test
// clears first.
std::vector<UINT_PTR> timerProcCalls;
void RecordTimer(HWND, UINT message, UINT_PTR id, DWORD) {
  EXPECT_EQ(WM_TIMER, message);
  timerProcCalls.push_back(id);
}
void OtherProc(HWND, UINT, UINT_PTR, DWORD) { ADD_FAILURE() << "not a timer's procedure"; }

TEST_F(MessageLoopTest, ThreadTimerCallsItsProcedureOnDispatch) {
  timerProcCalls.clear();
  // Without a window the requested id 0 is not used; the call returns an id of its own choosing,
  // which later calls need.
  const UINT_PTR id = SetTimer(nullptr, 0, 10, &RecordTimer);
  ASSERT_NE(0u, id);
  MSG msg{};
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(nullptr, msg.hwnd);
  EXPECT_EQ(WM_TIMER, msg.message);
  EXPECT_EQ(id, msg.wParam);
  EXPECT_TRUE(timerProcCalls.empty());  // retrieval alone calls nothing
  DispatchMessageW(&msg);
  EXPECT_THAT(timerProcCalls, ElementsAre(id));
  // Only the procedure of a live timer is called.
  const MSG forged{nullptr, WM_TIMER, id, reinterpret_cast<LPARAM>(&OtherProc), 0};
  // The id is live but the procedure is not the one registered for it, so OtherProc must not run.
  DispatchMessageW(&forged);
  EXPECT_TRUE(KillTimer(nullptr, id));
  // This is the genuine message again, now stale because its timer was killed; the list must still
  // hold one call.
  DispatchMessageW(&msg);
  EXPECT_THAT(timerProcCalls, ElementsAre(id));
  // Replacing by id keeps the id.
  const UINT_PTR second = SetTimer(nullptr, 0, 1000, &RecordTimer);
  EXPECT_NE(id, second);
  // Passing an existing id changes that timer instead of making another, so a single KillTimer is
  // enough afterwards.
  EXPECT_EQ(second, SetTimer(nullptr, second, 2000, &RecordTimer));
  EXPECT_TRUE(KillTimer(nullptr, second));
}

TEST_F(MessageLoopTest, DestroyWindowSendsTheFinalMessagesAndDropsWhatWaits) {
  RecordingWindow window;
  const HWND hwnd = window.hwnd();
  PostMessageW(hwnd, WM_USER, 1, 0);
  SetTimer(hwnd, 1, 10, nullptr);
  // The destruction messages arrive within this call, without any dispatch, and the object has
  // lost its handle when it returns.
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_THAT(window.received, ElementsAre(Received{WM_NCCREATE, 0}, Received{WM_CREATE, 0},
                                           Received{WM_DESTROY, 0}, Received{WM_NCDESTROY, 0}));
  EXPECT_TRUE(window.finalMessage);
  EXPECT_EQ(nullptr, window.hwnd());
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 2, 0));
  // Starts as TRUE so that only a failed post can make the check below pass.
  BOOL postedFromOtherThread = TRUE;
  std::thread([&] { postedFromOtherThread = PostMessageW(hwnd, WM_USER, 3, 0); }).join();
  EXPECT_FALSE(postedFromOtherThread);
  // Three times the timer's 10 ms period, enough for a surviving timer to become due.
  std::this_thread::sleep_for(30ms);
  EXPECT_THAT(Drain(), ElementsAre());  // neither the queued message nor the timer
  MSG msg{};
  // -1 reports an invalid window, as distinct from 0 for a quit.
  EXPECT_EQ(-1, GetMessageW(&msg, hwnd, 0, 0));
}

TEST_F(MessageLoopTest, DestroyedFromItsOwnHandlerTheObjectOutlivesTheHandler) {
  RecordingWindow window;
  // Starts true, so the test also fails if the handler never runs.
  bool finalDuringHandler = true;
  window.onMessage = [&](UINT message, WPARAM) {
    if (message != WM_USER) return;
    // Destruction happens inside the handler, but the final message is held back until the handler
    // has returned, so the object may still be used here.
    DestroyWindow(window.hwnd());
    finalDuringHandler = window.finalMessage;
  };
  PostMessageW(window.hwnd(), WM_USER, 0, 0);
  Drain();
  EXPECT_FALSE(finalDuringHandler);
  EXPECT_TRUE(window.finalMessage);
}

TEST_F(MessageLoopTest, NestedLoopDrainsTheSameQueue) {
  RecordingWindow window;
  std::vector<std::string> trace;
  window.onMessage = [&](UINT message, WPARAM wParam) {
    if (message < WM_USER) return;
    trace.push_back("run " + std::to_string(wParam));
    // Only message 0 runs the nested loop; messages 1 and 2 are dispatched by it and return at
    // once.
    if (wParam != 0) return;
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    trace.push_back("nested loop done");
  };
  for (WPARAM i = 0; i < 3; ++i) PostMessageW(window.hwnd(), WM_USER, i, 0);
  // The outer loop retrieves just message 0, because the nested one has taken the other two.
  EXPECT_THAT(Drain(), ElementsAre(WM_USER));
  EXPECT_THAT(trace, ElementsAre("run 0", "run 1", "run 2", "nested loop done"));
}

TEST_F(MessageLoopTest, QueueFdServesAnOutsideLoop) {
  RecordingWindow window;
  const int fd = platform::GetMessageQueueFd();
  ASSERT_GE(fd, 0);
  // The descriptor stays the same from call to call, so an outside loop can register it once.
  EXPECT_EQ(fd, platform::GetMessageQueueFd());
  EXPECT_FALSE(Readable(fd, 0));

  // Posted from another thread.
  std::thread([&] { PostMessageW(window.hwnd(), WM_USER, 1, 0); }).join();
  EXPECT_TRUE(Readable(fd, 1000));
  // A message posted while pumping waits for the next pump; the fd stays readable meanwhile.
  window.onMessage = [&](UINT message, WPARAM wParam) {
    if (message == WM_USER && wParam == 1) PostMessageW(window.hwnd(), WM_USER, 2, 0);
  };
  int exitCode = -1;
  // True means that no quit was met. Only the first message is handled, although its handler
  // posted another.
  EXPECT_TRUE(platform::PumpPendingMessages(&exitCode));
  EXPECT_THAT(window.UserMessages(), ElementsAre(Received{WM_USER, 1}));
  EXPECT_TRUE(Readable(fd, 0));
  EXPECT_TRUE(platform::PumpPendingMessages(&exitCode));
  EXPECT_THAT(window.UserMessages(), ElementsAre(Received{WM_USER, 1}, Received{WM_USER, 2}));
  EXPECT_FALSE(Readable(fd, 0));

  // A timer makes it readable when due, not before.
  SetTimer(window.hwnd(), 5, 50, nullptr);
  EXPECT_FALSE(Readable(fd, 0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Readable(fd, 2000));
  // The clock is read after SetTimer, so slightly less than 50 ms may be measured; 40 ms leaves
  // room for that.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  EXPECT_TRUE(platform::PumpPendingMessages(&exitCode));
  EXPECT_EQ((Received{WM_TIMER, 5}), window.received.back());
  EXPECT_FALSE(Readable(fd, 0));
  KillTimer(window.hwnd(), 5);

  PostQuitMessage(3);
  EXPECT_TRUE(Readable(fd, 0));
  // False reports the quit, and its code replaces the -1 set earlier.
  EXPECT_FALSE(platform::PumpPendingMessages(&exitCode));
  EXPECT_EQ(3, exitCode);
  // The pump has consumed the quit, so the descriptor falls quiet again.
  EXPECT_FALSE(Readable(fd, 0));
}

TEST_F(MessageLoopTest, CustomWaitServesItsOwnDescriptorUntilAMessageComes) {
  RecordingWindow window;
  int pipe[2];
  ASSERT_EQ(0, ::pipe(pipe));
  std::vector<char> served;
  int waits = 0;
  // Waits for the queue or the pipe, and reads the pipe on this thread.
  platform::SetMessageWait([&](int queueFd) {
    ++waits;
    // The queue's descriptor must be in the set, since the poll has no time-out and only a
    // descriptor can end it.
    pollfd fds[2] = {{queueFd, POLLIN, 0}, {pipe[0], POLLIN, 0}};
    ::poll(fds, 2, -1);
    char c;
    // At most one byte is read per wait; a remaining byte makes the next poll return at once.
    if ((fds[1].revents & POLLIN) && ::read(pipe[0], &c, 1) == 1) served.push_back(c);
  });

  // Two bytes, then a message, from another thread: the bytes are served on this thread while
  // GetMessageW waits, and the message ends the wait.
  std::thread writer([&] {
    for (char c : {'a', 'b'}) {
      EXPECT_EQ(1, ::write(pipe[1], &c, 1));
      std::this_thread::sleep_for(20ms);
    }
    PostMessageW(window.hwnd(), WM_USER, 7, 0);
  });
  MSG msg{};
  // Returns for the message alone; the bytes served on the way do not end the call.
  EXPECT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  writer.join();
  EXPECT_EQ((Received{WM_USER, 7}), (Received{msg.message, msg.wParam}));
  EXPECT_EQ((std::vector<char>{'a', 'b'}), served);

  // A due timer ends the wait too.
  SetTimer(window.hwnd(), 3, 30, nullptr);
  EXPECT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_TIMER, msg.message);
  KillTimer(window.hwnd(), 3);

  // A filtered wait, and any wait after the custom one is removed, is the plain one.
  const int before = waits;
  const auto postLater = [&](WPARAM value) {
    // value is copied because the parameter is gone by the time the thread posts.
    return std::thread([&, value] {
      std::this_thread::sleep_for(20ms);
      PostMessageW(window.hwnd(), WM_USER, value, 0);
    });
  };
  std::thread poster = postLater(8);
  // The window and message limits make this a filtered wait, even though the custom wait is still
  // installed.
  EXPECT_EQ(1, GetMessageW(&msg, window.hwnd(), WM_USER, WM_USER));
  poster.join();
  // The installed function refers to this test's locals, so it must be removed before they go out
  // of scope.
  platform::SetMessageWait(nullptr);
  poster = postLater(9);
  EXPECT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  poster.join();
  EXPECT_EQ(9u, msg.wParam);
  EXPECT_EQ(before, waits);
  ::close(pipe[0]);
  ::close(pipe[1]);
}

TEST_F(MessageLoopTest, MessagesFromManyThreadsKeepEachThreadsOrder) {
  RecordingWindow window;
  constexpr int kThreads = 4;
  constexpr WPARAM kEach = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      // The message number identifies the posting thread and wParam its position in that thread's
      // sequence.
      for (WPARAM i = 0; i < kEach; ++i) PostMessageW(window.hwnd(), WM_USER + t, i, 0);
    });
  }
  std::array<WPARAM, kThreads> next{};
  MSG msg{};
  for (WPARAM n = 0; n < kThreads * kEach; ++n) {
    ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));  // waits for the posters
    // Each poster has its own counter: if the third thread's next value is 5, its next message
    // must carry 5, whatever the others sent between. Order across threads is left open.
    ASSERT_EQ(next[msg.message - WM_USER]++, msg.wParam);
  }
  for (auto& poster : posters) poster.join();
}

TEST_F(MessageLoopTest, OtherThreadsCannotUseAnotherThreadsWindow) {
  RecordingWindow window;
  std::thread([&] {
    // A delivered message would have returned 1 * 2 = 2, so 0 shows that the procedure did not
    // run.
    EXPECT_EQ(0, SendMessageW(window.hwnd(), WM_USER, 1, 0));
    EXPECT_FALSE(DestroyWindow(window.hwnd()));
    EXPECT_EQ(0u, SetTimer(window.hwnd(), 1, 10, nullptr));
    MSG msg{};
    EXPECT_EQ(-1, GetMessageW(&msg, window.hwnd(), 0, 0));
  }).join();
  // The refused destruction left the window alive on its own thread.
  EXPECT_TRUE(IsWindow(window.hwnd()));
  EXPECT_THAT(window.UserMessages(), ElementsAre());
}

TEST_F(MessageLoopTest, AThreadsQueueAndWindowsEndWithIt) {
  HWND hwnd = nullptr;
  DWORD threadId = 0;
  std::thread([&] {
    threadId = GetCurrentThreadId();
    EXPECT_FALSE(PostThreadMessageW(threadId, WM_USER, 0, 0));  // no queue yet
    // Creating a window gives the thread its queue, so the same post that failed above now
    // succeeds.
    hwnd = platform::CreateMessageWindow(&DefWindowProcW, nullptr);
    EXPECT_TRUE(PostThreadMessageW(threadId, WM_USER, 0, 0));
  }).join();
  ASSERT_NE(nullptr, hwnd);
  EXPECT_NE(GetCurrentThreadId(), threadId);
  // Nobody destroyed the window; the end of its thread did, and posts to the window or the thread
  // now fail.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
  EXPECT_FALSE(PostThreadMessageW(threadId, WM_USER, 0, 0));
}

}  // namespace
