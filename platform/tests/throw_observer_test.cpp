/*
 * Checks that an installed observer hears of a throw before the handler runs, and that installing,
 * moving and resetting handles keeps at most one observer in place. Record notes what it saw in a
 * thread-local that the fixture clears before each test, so the expected counts start from zero.
 */
#include "platform/throw_observer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

struct Seen {
  void* object = nullptr;
  const std::type_info* type = nullptr;
  int count = 0;
};
thread_local Seen t_seen;

void Record(void* object, const std::type_info& type) noexcept {
  t_seen.object = object;
  t_seen.type = &type;
  ++t_seen.count;
}

class ThrowObserverTest : public ::testing::Test {
 protected:
  void SetUp() override { t_seen = {}; }
};

TEST_F(ThrowObserverTest, SeesTheThrownObjectBeforeTheCatch) {
  const auto handle = platform::AddThrowObserver(&Record);
  try {
    throw std::string("thrown");
  } catch (const std::string& caught) {
    EXPECT_EQ(1, t_seen.count) << "observed before the catch clause ran";
    // Catching by reference names the thrown object itself, so the addresses must match.
    EXPECT_EQ(static_cast<const void*>(&caught), t_seen.object);
    EXPECT_EQ(typeid(std::string), *t_seen.type);
  }
}

TEST_F(ThrowObserverTest, OneObserverUntilItsHandleGoes) {
  auto handle = platform::AddThrowObserver(&Record);
  EXPECT_THROW((void)platform::AddThrowObserver(&Record), std::logic_error);
  EXPECT_EQ(1, t_seen.count) << "the refusal itself is a throw";

  platform::ThrowObserverHandle moved = std::move(handle);
  EXPECT_FALSE(handle);
  handle.Reset();  // an empty handle removes nothing
  EXPECT_THROW(throw 1, int);
  EXPECT_EQ(2, t_seen.count);

  moved.Reset();
  EXPECT_THROW(throw 1, int);
  // The moved-to handle held the registration, so its reset stopped the counting and freed the
  // slot for the next observer.
  EXPECT_EQ(2, t_seen.count);
  const auto again = platform::AddThrowObserver(&Record);
  EXPECT_TRUE(again);
}

}  // namespace
