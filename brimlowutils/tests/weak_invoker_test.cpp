/*
 * Checks that a weakly bound call reaches its object while that lives, and later does nothing.
 */
#include "brimlowutils/concurrency/weak_invoker.h"

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace brimlowutils::concurrency {
namespace {

struct Counter {
  int Add(int amount, const std::string& label) {
    total += amount;
    last = label;
    return total;
  }
  void Reset() { total = 0; }
  int total = 0;
  std::string last;
};

TEST(WeakInvokerTest, CallsTheOwnerWhileItLivesAndNothingAfter) {
  auto counter = std::make_shared<Counter>();
  // The amount is fixed at 5 and the label comes with each call, so two calls total 10.
  auto add = BindWeak(&Counter::Add, counter, 5, std::placeholders::_1);
  std::function<void()> reset = BindWeak(&Counter::Reset, counter);
  EXPECT_EQ(5, add("first"));
  EXPECT_EQ(10, add("second"));
  EXPECT_EQ("second", counter->last);
  EXPECT_EQ(1, counter.use_count());  // the binding holds it only weakly
  reset();
  EXPECT_EQ(0, counter->total);

  // Proves that the object is really gone, so the calls below run without an owner.
  std::weak_ptr<Counter> weak = counter;
  counter.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(0, add("gone"));  // a default result
  reset();
}

}  // namespace
}  // namespace brimlowutils::concurrency
