/*
 * Checks the signal from outside: ids and call order, what an emission does when its slots
 * connect, disconnect, throw or destroy the signal, the result of a non-void signal, when captured
 * objects are released, and heap use. Several tests let slots append numbers to a vector and
 * compare it with the expected order. The last test runs two emitting threads against two that
 * keep connecting and disconnecting.
 */
#include "signals/signal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "signals/tests/allocation_counter.h"

namespace signals {
namespace {

using ::signals::testing::AllocationsDuring;
using ::testing::ElementsAre;

TEST(SignalTest, IdsStartAtOneAndAreNeverReused) {
  signal<void()> s;
  connection a = s.Connect([] {});
  connection b = s.Connect([] {});
  EXPECT_EQ(1u, a.id());
  EXPECT_EQ(2u, b.id());
  b.Disconnect();
  EXPECT_EQ(0u, b.id());
  EXPECT_EQ(3u, s.Connect([] {}).id());
}

// Records the order in which slots ran.
class EmissionTest : public ::testing::Test {
 protected:
  auto Record(int n) {
    return [this, n] { calls.push_back(n); };
  }
  signal<void()> s;
  std::vector<int> calls;
};

TEST_F(EmissionTest, SlotsRunInConnectionOrderUntilDisconnected) {
  s.Connect(Record(1));
  connection second = s.Connect(Record(2));
  s.Connect(Record(3));
  s();
  second.Disconnect();
  second.Disconnect();  // a second disconnect is harmless
  s();
  EXPECT_THAT(calls, ElementsAre(1, 2, 3, 1, 3));
}

TEST_F(EmissionTest, SlotDisconnectingItselfRunsOnceAndTheNextStillRuns) {
  // Declared first and captured by reference, because the connection exists only after the slot
  // that uses it has been connected.
  connection self;
  self = s.Connect([&] {
    calls.push_back(1);
    // Removes the table's entry while the emission's copy of the slot is still running, so the
    // captures stay alive. The cursor already stands at id 2, so the next slot is found although
    // it has moved to index 0.
    self.Disconnect();
  });
  s.Connect(Record(2));
  s();
  s();
  EXPECT_THAT(calls, ElementsAre(1, 2, 2));
}

TEST_F(EmissionTest, SlotConnectedDuringEmissionRunsInThatEmission) {
  bool connected = false;
  s.Connect([&] {
    calls.push_back(1);
    // The new slot gets id 3, which the cursor reaches after id 2.
    if (!std::exchange(connected, true)) s.Connect(Record(3));
  });
  s.Connect(Record(2));
  s();
  EXPECT_THAT(calls, ElementsAre(1, 2, 3));
}

TEST_F(EmissionTest, SlotDisconnectedBeforeTheCursorReachesItIsSkipped) {
  connection later;
  s.Connect([&] {
    calls.push_back(1);
    // The cursor stands at 2 here. With id 3 gone, fetching slot 2 moves it straight to 4.
    later.Disconnect();
  });
  s.Connect(Record(2));
  later = s.Connect(Record(3));
  s.Connect(Record(4));
  s();
  EXPECT_THAT(calls, ElementsAre(1, 2, 4));
}

TEST_F(EmissionTest, ThrowingSlotStopsThatEmissionOnlyAndReleasesTheLock) {
  connection thrower = s.Connect([] { throw std::runtime_error("slot failed"); });
  s.Connect(Record(2));
  EXPECT_THROW(s(), std::runtime_error);
  EXPECT_TRUE(calls.empty());
  // Disconnect takes the table's lock, so a lock left held by the failed emission would hang the
  // test here.
  thrower.Disconnect();
  s.Connect(Record(3));
  s();
  EXPECT_THAT(calls, ElementsAre(2, 3));
}

TEST_F(EmissionTest, SlotMayDestroyTheSignalsOwner) {
  auto owner = std::make_unique<signal<void()>>();
  owner->Connect([&] {
    calls.push_back(1);
    // Drops the signal's reference to the table; the emission holds another, so the second slot is
    // still found and called.
    owner.reset();
  });
  owner->Connect(Record(2));
  (*owner)();
  EXPECT_EQ(nullptr, owner);
  EXPECT_THAT(calls, ElementsAre(1, 2));
}

TEST(SignalResultTest, LastCalledSlotGivesTheResult) {
  signal<bool(int)> s;
  EXPECT_EQ(std::nullopt, s(1));
  s.Connect([](int v) { return v > 0; });
  s.Connect([](int v) { return v < 0; });
  // The slots return true and then false for 1, and the later result replaces the earlier one.
  EXPECT_EQ(std::optional<bool>(false), s(1));
}

TEST(SignalResultTest, ArgumentsReachEverySlotUnchanged) {
  signal<void(const std::string&, int)> s;
  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    s.Connect([&](const std::string& text, int n) { seen.push_back(text + std::to_string(n)); });
  }
  s("a", 7);
  EXPECT_THAT(seen, ElementsAre("a7", "a7"));
}

TEST(ConnectionTest, HandlesOutliveTheSignal) {
  auto s = std::make_unique<signal<void()>>();
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  connection plain = s->Connect([captured] {});
  scoped_connection scoped = s->Connect([] {});
  // Leaves the slot's capture as the only owner of the int, so the weak pointer shows when the
  // slot is destroyed.
  captured.reset();
  s.reset();
  EXPECT_TRUE(watch.expired());  // the table destroyed its slots
  plain.Disconnect();
  EXPECT_EQ(0u, plain.id());
}  // `scoped` goes after the signal

TEST(ConnectionTest, ScopedConnectionDisconnectsOnDestructionAndReassignment) {
  signal<void()> s;
  std::vector<int> calls;
  scoped_connection kept;
  {
    scoped_connection first = s.Connect([&] { calls.push_back(1); });
    kept = s.Connect([&] { calls.push_back(2); });
    // Moving the handle must keep slot 1 connected: it still runs in the emission below and goes
    // when `moved` leaves the block.
    scoped_connection moved(std::move(first));
    s();
  }
  s();
  // Assigning a new connection disconnects slot 2, so the last emission adds only 3.
  kept = s.Connect([&] { calls.push_back(3); });
  s();
  EXPECT_THAT(calls, ElementsAre(1, 2, 2, 3));
}

TEST(ConnectionTest, DroppedSlotReleasesWhatItCapturedOutsideTheLock) {
  // The slot holds the last reference to an object that disconnects from the same signal when it
  // goes: destroying the slot under the table's lock would spin forever.
  struct Listener {
    scoped_connection other;
  };
  signal<void()> s;
  int runs = 0;
  auto listener = std::make_shared<Listener>();
  listener->other = s.Connect([&] { ++runs; });
  connection holder = s.Connect([listener] {});
  std::weak_ptr<Listener> watch = listener;
  // From here the lambda in `holder`'s slot is the listener's only owner.
  listener.reset();
  holder.Disconnect();
  EXPECT_TRUE(watch.expired());
  s();
  EXPECT_EQ(0, runs);  // the listener's own slot went with it
}

TEST(SlotStorageTest, SmallFunctorsAreCopiedWithoutTheHeap) {
  signal<void()> s;
  int runs = 0;
  auto shared = std::make_shared<int>(0);
  s.Connect([shared, &runs] { ++runs; });  // a shared_ptr plus a pointer
  // The std::function argument is built before counting starts, so only the emission itself is
  // measured.
  EXPECT_EQ(0, AllocationsDuring([&] { s(); }));

  std::array<char, 64> big{};
  s.Connect([big, &runs] { runs += big[0] + 1; });
  EXPECT_EQ(1, AllocationsDuring([&] { s(); }));  // the large functor's copy for the emission
  // The first emission adds 1. The second adds 1 from each slot, as big[0] is 0.
  EXPECT_EQ(3, runs);
}

TEST(SignalThreadTest, EmissionWhileOtherThreadsConnectAndDisconnect) {
  // Each emission records the ids of the churned slots it called; they must come in id order.
  signal<void(std::vector<uint64_t>&)> s;
  std::atomic<int> stable_runs{0};
  s.Connect([&](std::vector<uint64_t>&) { ++stable_runs; });

  constexpr int kCycles = 1000;
  auto churn = [&] {
    for (int i = 0; i < kCycles; ++i) {
      auto id = std::make_shared<std::atomic<uint64_t>>(0);
      scoped_connection c = s.Connect([id](std::vector<uint64_t>& seen) {
        // Zero means the slot was called before the connecting thread stored its id below; such a
        // call is not recorded.
        if (uint64_t v = id->load()) seen.push_back(v);
      });
      id->store(c.id());
      std::this_thread::yield();
    }
  };
  std::atomic<bool> churning{true};
  struct Emitter {
    int emissions = 0;
    bool ordered = true;
  };
  auto emit = [&](Emitter* e) {
    // Each emitter makes at least 100 emissions, even when the churning threads finish first.
    while (churning || e->emissions < 100) {
      std::vector<uint64_t> seen;
      // For an argument type that is itself a reference, `const Args&` collapses to that
      // reference, so the slots can write into this vector.
      s(seen);
      ++e->emissions;
      if (!std::is_sorted(seen.begin(), seen.end())) e->ordered = false;
    }
  };
  Emitter emitters[2];
  std::thread emitting[] = {std::thread(emit, &emitters[0]), std::thread(emit, &emitters[1])};
  std::thread churners[] = {std::thread(churn), std::thread(churn)};
  for (auto& t : churners) t.join();
  churning = false;
  for (auto& t : emitting) t.join();

  // The stable slot was connected before the threads started, so it must have run exactly once per
  // emission. This is compared before the emission below, which adds one more run.
  EXPECT_EQ(emitters[0].emissions + emitters[1].emissions, stable_runs.load());
  EXPECT_TRUE(emitters[0].ordered && emitters[1].ordered);
  std::vector<uint64_t> seen;
  s(seen);
  EXPECT_TRUE(seen.empty());  // every churned slot is gone
}

}  // namespace
}  // namespace signals
