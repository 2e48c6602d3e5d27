/*
 * Checks promises that are settled by one party and deliver a value, an error or a cancellation to
 * continuations through a dispatcher. Most tests use a hand-run queue, so they can look at the
 * state between settling a promise and running its continuations; the chain tests mostly use the
 * immediate dispatcher, where settling runs everything in place. Outcomes records which
 * continuation ran. Later tests cover chaining with ThenDo, failing or vanished dispatchers,
 * CallFunctionAsync, and settling from several threads at once.
 */
#include "brimlowutils/promise/promise.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/log/core.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brimlowutils/concurrency/dispatcher.h"

namespace brimlowutils::promise {
namespace {

using concurrency::GetImmediateDispatcher;
using concurrency::IDispatcher;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Queues tasks until the test runs them, like a thread's task queue; queued tasks die with it.
// RunAll may run on any thread; exceptions of tasks are collected as the queue's owner would log them.
class QueueDispatcher : public IDispatcher {
 public:
  // Just stores a copy of the task. Nothing runs until RunAll, so a test can check that settling
  // had no immediate effect.
  void Dispatch(const std::function<void()>& task) override {
    std::lock_guard guard(lock_);
    tasks_.push_back(task);
  }
  // Runs queued tasks, including those queued meanwhile; returns how many ran.
  int RunAll() {
    int ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        // The lock covers taking the task but not running it. A task may call Dispatch on this
        // same queue, which would deadlock on the non-recursive mutex if it were still held.
        std::lock_guard guard(lock_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      ++ran;
      try {
        task();
      } catch (const std::exception& e) {
        // A failing task does not stop the loop, so the tasks behind it still run. Tests use the
        // size of this list to tell a failed task from one that was never queued.
        failures.push_back(typeid(e).name());
      }
    }
  }
  std::vector<std::string> failures;

 private:
  std::mutex lock_;
  std::deque<std::function<void()>> tasks_;
};

// The object must be owned by a shared_ptr from the start, because its methods throw
// std::bad_weak_ptr otherwise.
template <class T>
Promise<T> MakePromise(const std::shared_ptr<IDispatcher>& dispatcher) {
  return Promise<T>(std::make_shared<PromiseObject<T>>(dispatcher));
}

// Records what reached the continuations of one promise.
template <class T>
struct Outcomes {
  std::vector<T> values;
  std::vector<std::string> errors;
  int cancels = 0;

  // Takes all three continuation slots of the promise, so a test cannot add its own afterwards.
  // The lambdas keep a pointer to this object, which must therefore outlive any run of them.
  void Watch(const Promise<T>& p) {
    p.Then([this](T v) { values.push_back(std::move(v)); })
        .Catch([this](const std::exception_ptr& e) { errors.push_back(Text(e)); })
        .DoOnCancel([this] { ++cancels; });
  }
  // Rethrowing is the way to get at the object behind an exception_ptr. Anything not derived from
  // std::exception would escape from here.
  static std::string Text(const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      return ex.what();
    }
  }
};

class PromiseTest : public ::testing::Test {
 protected:
  std::shared_ptr<QueueDispatcher> queue = std::make_shared<QueueDispatcher>();
};

// Each row is a sequence of settling calls and the one outcome that may be seen. After kResolve1
// and kReject the value 1 stays; after kResolve1 and kCancel the value is lost and one
// cancellation arrives. A second Cancel, or a Resolve after it, changes nothing.
TEST_F(PromiseTest, FirstSettlementWinsAndCancelOverrides) {
  enum Step { kResolve1, kResolve2, kReject, kCancel };
  struct Case {
    std::vector<Step> steps;
    std::vector<int> values;
    std::vector<std::string> errors;
    int cancels;
  };
  const Case cases[] = {
      {{kResolve1, kResolve2}, {1}, {}, 0},
      {{kResolve1, kReject}, {1}, {}, 0},
      {{kReject, kResolve1}, {}, {"failed"}, 0},
      {{kResolve1, kCancel}, {}, {}, 1},
      {{kReject, kCancel, kResolve1}, {}, {}, 1},
      {{kCancel, kCancel}, {}, {}, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto p = MakePromise<int>(queue);
    Outcomes<int> seen;
    seen.Watch(p);
    for (Step step : cases[i].steps) {
      switch (step) {
        case kResolve1: p.object()->Resolve(1); break;
        case kResolve2: p.object()->Resolve(2); break;
        case kReject: p.object()->Reject(std::make_exception_ptr(std::runtime_error("failed"))); break;
        case kCancel: p.object()->Cancel(); break;
      }
    }
    EXPECT_TRUE(seen.values.empty() && seen.errors.empty() && seen.cancels == 0);  // nothing in place
    // The continuations were installed before settling, so the queue now holds the tasks that
    // settling posted.
    queue->RunAll();
    EXPECT_EQ(cases[i].values, seen.values);
    EXPECT_EQ(cases[i].errors, seen.errors);
    EXPECT_EQ(cases[i].cancels, seen.cancels);
  }
  // A value cancelled after its task was queued: that task fails, only the cancellation is seen.
  EXPECT_EQ(2u, queue->failures.size());
}

TEST_F(PromiseTest, ContinuationsInstalledAfterSettlingRunOnceOrAreDropped) {
  auto resolved = MakePromise<std::u16string>(queue);
  // No continuation exists yet, so the value is kept in the promise and nothing is dispatched
  // until Watch installs one.
  resolved.object()->Resolve(u"value");
  auto rejected = MakePromise<std::u16string>(queue);
  rejected.object()->Reject(std::make_exception_ptr(std::runtime_error("failed")));
  auto cancelled = MakePromise<std::u16string>(queue);
  cancelled.object()->Cancel();

  Outcomes<std::u16string> a, b, c;
  a.Watch(resolved);
  b.Watch(rejected);
  c.Watch(cancelled);
  // Three continuations were installed on each promise, but only the one that matches its state
  // becomes a task; the other two are dropped.
  EXPECT_EQ(3, queue->RunAll());  // one task each
  EXPECT_EQ(std::vector<std::u16string>{u"value"}, a.values);
  EXPECT_TRUE(a.errors.empty() && a.cancels == 0);
  EXPECT_EQ(std::vector<std::string>{"failed"}, b.errors);
  EXPECT_TRUE(b.values.empty() && b.cancels == 0);
  EXPECT_EQ(1, c.cancels);
  EXPECT_TRUE(c.values.empty() && c.errors.empty());
  EXPECT_EQ(0, queue->RunAll());
}

// Each promise has one slot per kind of continuation, and filling a slot twice is a logic_error.
// The last three rows show that ThenDo uses up both the Then and the Catch slot of its source, so
// neither can be added to it afterwards.
TEST_F(PromiseTest, EachContinuationKindOnlyOnce) {
  struct Case {
    std::function<void(const Promise<int>&)> first;
    std::function<void(const Promise<int>&)> second;
    const char* text;
  };
  const auto then = [](const Promise<int>& p) { p.Then([](int) {}); };
  const auto katch = [](const Promise<int>& p) { p.Catch([](const std::exception_ptr&) {}); };
  const auto onCancel = [](const Promise<int>& p) { p.DoOnCancel([] {}); };
  const auto thenDo = [](const Promise<int>& p) {
    p.ThenDo(GetImmediateDispatcher(), [](int v) { return v; });
  };
  const Case cases[] = {
      {then, then, "Cannot call Then twice (implementation limitation)"},
      {katch, katch, "Cannot call Catch twice (implementation limitation)"},
      {onCancel, onCancel, "Cannot call DoOnCancel twice (implementation limitation)"},
      {thenDo, then, "Cannot call Then twice (implementation limitation)"},
      {thenDo, thenDo, "Cannot call Then twice (implementation limitation)"},
      {thenDo, katch, "Cannot call Catch twice (implementation limitation)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto p = MakePromise<int>(queue);
    cases[i].first(p);
    try {
      cases[i].second(p);
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(cases[i].text, e.what());
    }
  }
}

// Running the continuation does not free its slot. Otherwise a later Then would be accepted
// although the value has already been handed out.
TEST_F(PromiseTest, SecondThenFailsAlsoAfterTheFirstRan) {
  auto p = MakePromise<int>(queue);
  int runs = 0;
  p.Then([&](int) { ++runs; });
  p.object()->Resolve(1);
  queue->RunAll();
  EXPECT_EQ(1, runs);
  EXPECT_THROW(p.Then([](int) {}), std::logic_error);
  // The catch and cancel continuations were cleared with it, so cancelling now runs nothing.
  p.object()->Cancel();
  EXPECT_EQ(0, queue->RunAll());
}

// Here Resolve comes before any Then, so no value task is queued and Cancel can simply discard the
// value. That is why no failed task is expected, unlike when the cancellation follows a queued
// task.
TEST_F(PromiseTest, CancelDropsAValueWhoseContinuationWasNotDispatched) {
  auto p = MakePromise<int>(queue);
  p.object()->Resolve(1);
  int cancels = 0;
  p.DoOnCancel([&] { ++cancels; });
  p.object()->Cancel();
  bool thenRan = false;
  p.Then([&](int) { thenRan = true; });
  queue->RunAll();
  EXPECT_EQ(1, cancels);
  EXPECT_FALSE(thenRan);
  EXPECT_TRUE(queue->failures.empty());
}

TEST_F(PromiseTest, UnownedObjectThrowsBadWeakPtr) {
  // Created on the stack, so no shared_ptr owns it and it cannot obtain one to itself.
  PromiseObject<int> unowned(queue);
  EXPECT_THROW(unowned.Cancel(), std::bad_weak_ptr);
  EXPECT_THROW(unowned.Resolve(1), std::bad_weak_ptr);
  EXPECT_THROW(unowned.Then([](int) {}), std::bad_weak_ptr);
  EXPECT_THROW(unowned.DoOnCancel([] {}), std::bad_weak_ptr);
}

TEST_F(PromiseTest, NewCallsTheInitialiserAtOnce) {
  std::shared_ptr<PromiseObject<void>> settler;
  // The initialiser runs before New returns and receives the object that the promise wraps.
  // Keeping it lets the producer settle later, as done below.
  auto p = Promise<void>::New(queue, [&](const std::shared_ptr<PromiseObject<void>>& object) {
    settler = object;
  });
  ASSERT_NE(nullptr, settler);
  EXPECT_EQ(p.object(), settler);
  int runs = 0;
  p.Then([&] { ++runs; });
  settler->Resolve();
  queue->RunAll();
  EXPECT_EQ(1, runs);
}

TEST(OnceFunctionTest, MovesItsArgumentsIntoTheCall) {
  // A unique_ptr cannot be copied, so this compiles only if the bound argument is moved into the
  // parameter.
  OnceFunction f([](std::unique_ptr<int> p) { return *p; }, std::make_unique<int>(7));
  EXPECT_EQ(7, f());
  auto shared = std::make_shared<int>(1);
  // The two owners counted are shared and the parameter p. A copy left behind in the wrapper would
  // make it 3. Converting to std::function also requires the wrapper itself to be copyable.
  std::function<long()> copyable = OnceFunction([](std::shared_ptr<int> p) { return p.use_count(); }, shared);
  EXPECT_EQ(2, copyable());  // the bound copy was moved in, not copied again
}

// Chains on the immediate dispatcher, with a sink that collects error records.
class ChainTest : public ::testing::Test {
 protected:
  ChainTest() {
    sink_ = boost::make_shared<Sink>();
    // The sink wants shared ownership of its stream, but log_ is a member, so the deleter does
    // nothing.
    sink_->locked_backend()->add_stream(boost::shared_ptr<std::ostream>(&log_, [](std::ostream*) {}));
    boost::log::core::get()->add_sink(sink_);
  }
  // The global core also holds the sink. Without removal, later records would be written to the
  // destroyed log_.
  ~ChainTest() override { boost::log::core::get()->remove_sink(sink_); }

  // Returns everything logged since the fixture was built, so a second call in the same test still
  // contains the earlier records.
  std::string Log() {
    sink_->flush();
    return log_.str();
  }

  std::shared_ptr<IDispatcher> immediate = GetImmediateDispatcher();

 private:
  using Sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
  std::ostringstream log_;
  boost::shared_ptr<Sink> sink_;
};

TEST_F(ChainTest, ValuesErrorsAndCancellationTravelDownTheChain) {
  auto source = MakePromise<int>(immediate);
  std::vector<std::string> steps;
  // Traced with 21: the first function returns "42", the second checks it and returns nothing, so
  // last is a promise without a value.
  auto last = source.ThenDo(immediate, [&](int v) { steps.push_back("twice"); return std::to_string(2 * v); })
                  .ThenDo(immediate, [&](std::string s) { steps.push_back("void"); EXPECT_EQ("42", s); });
  int done = 0;
  last.Then([&] { ++done; });
  source.object()->Resolve(21);  // runs the whole chain in place
  EXPECT_THAT(steps, ElementsAre("twice", "void"));
  EXPECT_EQ(1, done);

  auto rejected = MakePromise<int>(immediate);
  bool called = false;
  const auto error = std::make_exception_ptr(std::runtime_error("source failed"));
  std::exception_ptr received;
  // The function is skipped for a rejected source and the error goes straight to the derived
  // promise. Its Catch runs although no variable holds that promise.
  rejected.ThenDo(immediate, [&](int) { called = true; return 0; })
      .Catch([&](const std::exception_ptr& e) { received = e; });
  rejected.object()->Reject(error);
  EXPECT_FALSE(called);
  // Equal exception_ptrs refer to the same exception object, so the error was passed on as it is
  // and not rebuilt.
  EXPECT_EQ(error, received);

  auto throwing = MakePromise<void>(immediate);
  Outcomes<int> fromThrow;
  // An exception from the function rejects the derived promise instead of reaching the caller of
  // Resolve.
  fromThrow.Watch(throwing.ThenDo(immediate, []() -> int { throw std::invalid_argument("f failed"); }));
  throwing.object()->Resolve();
  EXPECT_THAT(fromThrow.errors, ElementsAre("f failed"));

  auto cancelled = MakePromise<int>(immediate);
  Outcomes<int> fromCancel;
  const auto derived = cancelled.ThenDo(immediate, [](int v) { return v; });  // held: the link is weak
  fromCancel.Watch(derived);
  cancelled.object()->Cancel();
  EXPECT_EQ(1, fromCancel.cancels);
  EXPECT_TRUE(fromCancel.values.empty());

  // A derived promise already gone when the source is cancelled: nothing to cancel.
  auto orphaning = MakePromise<int>(immediate);
  { auto derived = orphaning.ThenDo(immediate, [](int v) { return v; }); }
  EXPECT_NO_THROW(orphaning.object()->Cancel());
  // Errors and cancellations that travel down a chain are normal results and must leave no log
  // record.
  EXPECT_EQ("", Log());
}

TEST_F(ChainTest, DifferentTargetRunsTheFunctionAsItsTask) {
  auto target = std::make_shared<QueueDispatcher>();
  auto source = MakePromise<int>(immediate);
  std::vector<std::string> steps;
  Outcomes<int> seen;
  seen.Watch(source.ThenDo(target, [&](int v) { steps.push_back("f"); return v + 1; }));
  // Settling posts the function to target and returns, so nothing has run at this point even
  // though the source uses the immediate dispatcher.
  source.object()->Resolve(1);
  EXPECT_TRUE(steps.empty());
  target->RunAll();  // f, then the derived promise's then continuation on its own dispatcher
  EXPECT_THAT(steps, ElementsAre("f"));
  EXPECT_THAT(seen.values, ElementsAre(2));
}

TEST_F(ChainTest, SameDispatcherRunsTheFunctionInsideTheSourceTask) {
  auto queue = std::make_shared<QueueDispatcher>();
  auto source = MakePromise<int>(queue);
  Outcomes<int> seen;
  seen.Watch(source.ThenDo(queue, [](int v) { return v + 1; }));
  source.object()->Resolve(1);
  // A separate post for the function would make this 3. With equal dispatchers the function runs
  // directly in the source's own task.
  EXPECT_EQ(2, queue->RunAll());  // the source's task (with f inside), then the derived promise's
  EXPECT_THAT(seen.values, ElementsAre(2));
}

TEST_F(ChainTest, ExpiredTargetNeverSettlesTheDerivedPromise) {
  auto target = std::make_shared<QueueDispatcher>();
  auto source = MakePromise<int>(immediate);
  bool called = false;
  auto derived = source.ThenDo(target, [&](int v) { called = true; return v; });
  // This was the last strong reference: neither the chain nor the derived promise keeps its
  // dispatcher alive.
  target.reset();
  source.object()->Resolve(1);
  EXPECT_FALSE(called);
  // Still pending: a Then on it is kept, never run.
  int runs = 0;
  derived.Then([&](int) { ++runs; });
  // The refusal proves that the first Then was accepted and still holds the slot, even though it
  // cannot run.
  EXPECT_THROW(derived.Then([](int) {}), std::logic_error);
  EXPECT_EQ(0, runs);
}

TEST_F(ChainTest, ThrowingContinuationRunInPlaceIsLoggedOnce) {
  auto p = MakePromise<int>(immediate);
  int runs = 0;
  // On the immediate dispatcher this runs inside Resolve. The producer must not receive an error
  // from the consumer's code, so it goes to the log instead.
  p.Then([&](int) {
    ++runs;
    throw std::runtime_error("continuation failed");
  });
  EXPECT_NO_THROW(p.object()->Resolve(1));
  EXPECT_EQ(1, runs);
  EXPECT_THAT(Log(), HasSubstr("brimlowutils::promise::PromiseObject::InvokeThen: (std::runtime_error) "
                               "continuation failed"));
  EXPECT_THROW(p.Then([](int) {}), std::logic_error);  // it counts as dispatched

  // Calling back into its own promise, whose lock the settling call holds, fails instead of hanging.
  auto reentered = MakePromise<int>(immediate);
  reentered.Then([&](int) { reentered.object()->Cancel(); });
  EXPECT_NO_THROW(reentered.object()->Resolve(1));
  EXPECT_THAT(Log(), HasSubstr("InvokeThen: (std::system_error)"));

  auto cancelled = MakePromise<void>(immediate);
  cancelled.object()->Cancel();
  // The promise is already cancelled, so the continuation runs during DoOnCancel itself, and its
  // exception must not reach the caller either.
  EXPECT_NO_THROW(cancelled.DoOnCancel([] { throw std::runtime_error("cancel failed"); }));
  EXPECT_THAT(Log(), HasSubstr("InvokeCancel: (std::runtime_error) cancel failed"));
}

// Throws from Dispatch a given number of times before running tasks in place.
class FlakyDispatcher : public IDispatcher {
 public:
  explicit FlakyDispatcher(int failures) : failures_(failures) {}
  void Dispatch(const std::function<void()>& task) override {
    ++calls;
    // The counter is tested before it is lowered. Starting at 1, the first call throws and the
    // second, which finds 0, runs the task.
    if (failures_-- > 0) throw std::bad_alloc();
    task();
  }
  int calls = 0;

 private:
  int failures_;
};

// The first Dispatch throws bad_alloc and the second succeeds, hence two calls. Resolve waits in
// between on the calling thread, and because the task then runs in place, the value 5 is there
// when it returns. The time check is a lower bound, so a slow machine does not break it.
TEST(PromiseDispatchTest, FailedPostIsRetriedAfter300Ms) {
  auto flaky = std::make_shared<FlakyDispatcher>(1);
  auto p = MakePromise<int>(flaky);
  int value = 0;
  p.Then([&](int v) { value = v; });
  const auto start = std::chrono::steady_clock::now();
  p.object()->Resolve(5);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(5, value);
  EXPECT_EQ(2, flaky->calls);
}

// There are two forms: the function either receives the promise object and settles it, or returns
// a promise whose outcome is passed on. In both, runOn executes the function while queue carries
// the continuations.
TEST(CallFunctionAsyncTest, SettlesThroughTheFunctionOrItsPromise) {
  auto runOn = std::make_shared<QueueDispatcher>();
  auto queue = std::make_shared<QueueDispatcher>();

  Outcomes<int> direct;
  direct.Watch(CallFunctionAsync<int>(*runOn, queue, [](const std::shared_ptr<PromiseObject<int>>& object) {
    object->Resolve(3);
  }));
  Outcomes<int> throwing;
  // A function that throws before settling must reject the promise, or its consumer would wait
  // forever.
  throwing.Watch(CallFunctionAsync<int>(
      *runOn, queue,
      [](const std::shared_ptr<PromiseObject<int>>&) { throw std::runtime_error("direct failed"); }));

  auto inner = MakePromise<std::string>(queue);
  Outcomes<std::string> forwarded;
  forwarded.Watch(CallFunctionAsync(*runOn, queue, [inner] { return inner; }));
  auto innerRejected = MakePromise<std::string>(queue);
  Outcomes<std::string> forwardedError;
  forwardedError.Watch(CallFunctionAsync(*runOn, queue, [innerRejected] { return innerRejected; }));

  EXPECT_EQ(0, queue->RunAll());  // nothing ran yet: the functions are tasks of runOn
  EXPECT_EQ(4, runOn->RunAll());
  // The inner promises are settled after the functions returned them, so the result has to be
  // forwarded by continuations and not read at once.
  inner.object()->Resolve("text");
  innerRejected.object()->Reject(std::make_exception_ptr(std::runtime_error("inner failed")));
  // A single call is enough, because RunAll also runs the tasks that forwarding adds while it
  // works.
  queue->RunAll();
  EXPECT_THAT(direct.values, ElementsAre(3));
  EXPECT_THAT(throwing.errors, ElementsAre("direct failed"));
  EXPECT_THAT(forwarded.values, ElementsAre("text"));
  EXPECT_THAT(forwardedError.errors, ElementsAre("inner failed"));
}

// The first ten promises are settled while the queue exists, so their tasks are destroyed with it.
// The other ten are settled from another thread once the queue is gone. In neither half may a
// continuation run, on the source or on the derived promise.
TEST(PromiseThreadTest, GoneDispatcherNeverRunsContinuations) {
  auto queue = std::make_shared<QueueDispatcher>();
  std::atomic<int> runs{0};
  std::vector<Promise<int>> promises;
  std::vector<Promise<int>> derived;
  for (int i = 0; i < 20; ++i) {
    promises.push_back(MakePromise<int>(queue));
    derived.push_back(promises.back().ThenDo(queue, [&](int v) { ++runs; return v; }));
    derived.back().Then([&](int) { ++runs; });
  }
  for (int i = 0; i < 10; ++i) promises[i].object()->Resolve(i);  // queued, never run
  std::weak_ptr<QueueDispatcher> watch = queue;
  queue.reset();
  // Twenty promises and their derived ones are still alive here, so expiry proves that none of
  // them owns the dispatcher.
  ASSERT_TRUE(watch.expired());
  std::thread([&] {
    for (int i = 10; i < 20; ++i) promises[i].object()->Resolve(i);
  }).join();
  EXPECT_EQ(0, runs.load());
}

TEST(PromiseThreadTest, SettlingRacesWithTheConsumerThread) {
  // One thread resolves, one cancels, the dispatcher's own thread runs tasks meanwhile: every promise
  // ends with exactly one of its continuations run.
  constexpr int kPromises = 2000;
  auto queue = std::make_shared<QueueDispatcher>();
  std::vector<Promise<int>> promises;
  std::vector<std::atomic<int>> seen(kPromises);
  for (int i = 0; i < kPromises; ++i) {
    promises.push_back(MakePromise<int>(queue));
    // Both continuations add 1, as the resolved value is 1 too. A sum of 0 means that neither ran
    // and 2 that both did, so 1 is the only correct result whichever thread wins.
    promises[i].Then([&seen, i](int v) { seen[i] += v; }).DoOnCancel([&seen, i] { seen[i] += 1; });
  }
  std::atomic<bool> settling{true};
  std::thread consumer([&] {
    while (settling) queue->RunAll();
    // Tasks may arrive after the last RunAll in the loop and before the flag is seen, so one more
    // pass is needed.
    queue->RunAll();
  });
  std::thread resolver([&] {
    for (auto& p : promises) p.object()->Resolve(1);
  });
  std::thread canceller([&] {
    // A Cancel that lands between the queuing and the running of a value task makes that task
    // fail. The queue collects the failure, and the cancel continuation runs instead.
    for (auto& p : promises) p.object()->Cancel();
  });
  resolver.join();
  canceller.join();
  // Cleared after both settling threads have ended, so the consumer's last pass finds every
  // remaining task. Clearing it earlier could leave some promises at 0.
  settling = false;
  consumer.join();
  for (int i = 0; i < kPromises; ++i) EXPECT_EQ(1, seen[i].load()) << i;
}

}  // namespace
}  // namespace brimlowutils::promise
