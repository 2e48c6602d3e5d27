#pragma once
// The shared state of a promise: a single-shot outcome (a value, an error or a cancellation) and at most
// one continuation of each kind (then, catch, cancel), each handed to the promise's dispatcher at most
// once. Always owned through std::shared_ptr; an object no longer owned throws std::bad_weak_ptr from
// every operation.
//
// Settling rules: the first Resolve or Reject wins and later ones are dropped silently; Cancel also
// overrides a value or error whose continuation has not run, and is final.
//
// Thread safety: settling and installing may happen on any thread; one mutex per object serialises them.
// Continuations are handed to the dispatcher while that mutex is held, so under an immediate dispatcher
// a continuation runs inside the settling (or installing) call and must not call back into the same
// promise: such a call throws std::system_error (resource_deadlock_would_occur). A posted task takes
// the mutex only to take its continuation and outcome out, never while the continuation runs.
//
// A continuation that throws: under a dispatcher that posts, the exception reaches that dispatcher (a
// task manager logs it). Under a dispatcher that runs the task at once, it is logged here, with the
// context "brimlowutils::promise::PromiseObject::InvokeThen" (InvokeCatch, InvokeCancel), and the
// settling or installing call returns normally: the continuation is spent, so it is not retried.
// Any other failure to hand a continuation to the dispatcher is retried every 300 ms until it succeeds.
// A dispatcher that is gone runs nothing: the continuation stays installed and never runs.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "brimlowutils/concurrency/dispatcher.h"

namespace brimlowutils::detail {

template <class T>
struct ContinuationTypes {
  using Then = std::function<void(T)>;
};
template <>
struct ContinuationTypes<void> {
  using Then = std::function<void()>;
};

struct Pending {};
struct Cancelled {};
template <class T>
struct Value {
  T value;
};
template <>
struct Value<void> {};
struct Error {
  std::exception_ptr error;
};

// The alternatives keep this index order: Pending 0, Cancelled 1, Value 2, Error 3.
template <class T>
using Outcome = std::variant<Pending, Cancelled, Value<T>, Error>;

enum class ContinuationKind { kThen, kCatch, kCancel };

[[noreturn]] void ThrowSecondContinuation(ContinuationKind kind);

// Hands `task` to the dispatcher unless `dispatched` is set, with the lock of the promise `object`
// held; sets `dispatched` once the dispatcher took it. See the header comment for failures.
void PostContinuation(const void* object, const std::weak_ptr<concurrency::IDispatcher>& dispatcher,
                      bool& dispatched, const std::function<void()>& task, ContinuationKind kind);

// Called first by every task of `object`: true when the task runs inside PostContinuation on this
// thread, which then already holds the object's lock.
bool EnterTaskOfObject(const void* object);

// Takes the lock of the promise `object`. A continuation run in place that calls back into its own
// promise gets std::system_error (resource_deadlock_would_occur) instead of hanging.
std::unique_lock<std::mutex> LockPromise(std::mutex& lock, const void* object);

}  // namespace brimlowutils::detail

namespace brimlowutils::promise {

template <class T>
class PromiseObject : public std::enable_shared_from_this<PromiseObject<T>> {
 public:
  using ThenFunction = typename detail::ContinuationTypes<T>::Then;
  using CatchFunction = std::function<void(const std::exception_ptr&)>;
  using CancelFunction = std::function<void()>;

  explicit PromiseObject(std::weak_ptr<concurrency::IDispatcher> dispatcher)
      : dispatcher_(std::move(dispatcher)) {}
  PromiseObject(const PromiseObject&) = delete;
  PromiseObject& operator=(const PromiseObject&) = delete;

  // Settling.
  template <class U = T>
    requires(!std::is_void_v<U>)
  void Resolve(std::type_identity_t<U> value) {
    Settle<detail::Value<T>>(then_, &PromiseObject::InvokeThen, std::move(value));
  }
  void Resolve()
    requires std::is_void_v<T>
  {
    Settle<detail::Value<T>>(then_, &PromiseObject::InvokeThen);
  }
  void Reject(std::exception_ptr error) {
    Settle<detail::Error>(catch_, &PromiseObject::InvokeCatch, std::move(error));
  }
  void Cancel() {
    const auto self = this->shared_from_this();
    const auto guard = detail::LockPromise(lock_, this);
    if (std::holds_alternative<detail::Cancelled>(outcome_)) return;
    outcome_.template emplace<detail::Cancelled>();
    if (cancel_) InvokeCancel();
  }

  // Installing continuations; each kind once ("Cannot call ... twice (implementation limitation)").
  // A then continuation on an error or cancellation, or a catch continuation on a value or
  // cancellation, is dropped; a cancel continuation is always kept.
  void Then(ThenFunction f) {
    Install<detail::Value<T>>(then_, thenDispatched_, detail::ContinuationKind::kThen, std::move(f),
                              &PromiseObject::InvokeThen);
  }
  void Catch(CatchFunction f) {
    Install<detail::Error>(catch_, catchDispatched_, detail::ContinuationKind::kCatch, std::move(f),
                           &PromiseObject::InvokeCatch);
  }
  void DoOnCancel(CancelFunction f) {
    const auto self = this->shared_from_this();
    const auto guard = detail::LockPromise(lock_, this);
    if (cancel_ || cancelDispatched_) detail::ThrowSecondContinuation(detail::ContinuationKind::kCancel);
    cancel_ = std::move(f);
    if (std::holds_alternative<detail::Cancelled>(outcome_)) InvokeCancel();
  }

  const std::weak_ptr<concurrency::IDispatcher>& dispatcher() const { return dispatcher_; }

  // Steps of the above, called with the lock held.
  void InvokeThen() {
    if (thenDispatched_) return;
    detail::PostContinuation(
        this, dispatcher_, thenDispatched_,
        [self = this->shared_from_this()] { self->RunThen(); }, detail::ContinuationKind::kThen);
  }
  void InvokeCatch() {
    if (catchDispatched_) return;
    detail::PostContinuation(
        this, dispatcher_, catchDispatched_,
        [self = this->shared_from_this()] { self->RunCatch(); }, detail::ContinuationKind::kCatch);
  }
  void InvokeCancel() {
    if (cancelDispatched_ || dispatcher_.expired()) return;
    CancelFunction f = cancel_;
    ClearContinuations();
    detail::PostContinuation(
        this, dispatcher_, cancelDispatched_,
        [object = static_cast<const void*>(this), f = std::move(f)] {
          detail::EnterTaskOfObject(object);
          f();
        },
        detail::ContinuationKind::kCancel);
  }
  void ClearContinuations() {
    then_ = nullptr;
    catch_ = nullptr;
    cancel_ = nullptr;
  }

 private:
  template <class Alternative, class Continuation, class... A>
  void Settle(const Continuation& continuation, void (PromiseObject::*invoke)(), A&&... settlement) {
    const auto self = this->shared_from_this();
    const auto guard = detail::LockPromise(lock_, this);
    if (!std::holds_alternative<detail::Pending>(outcome_)) return;
    outcome_.template emplace<Alternative>(Alternative{std::forward<A>(settlement)...});
    if (continuation) (this->*invoke)();
  }

  template <class Alternative, class Continuation>
  void Install(Continuation& slot, bool dispatched, detail::ContinuationKind kind, Continuation f,
               void (PromiseObject::*invoke)()) {
    const auto self = this->shared_from_this();
    const auto guard = detail::LockPromise(lock_, this);
    if (slot || dispatched) detail::ThrowSecondContinuation(kind);
    if (std::holds_alternative<detail::Pending>(outcome_)) {
      slot = std::move(f);
    } else if (std::holds_alternative<Alternative>(outcome_)) {
      slot = std::move(f);
      (this->*invoke)();
    }
  }

  // The posted tasks. Without the lock the value or error is taken out, then the continuation runs
  // with nothing held; inside PostContinuation the caller already holds it.
  void RunThen() {
    std::unique_lock lock(lock_, std::defer_lock);
    if (!detail::EnterTaskOfObject(this)) lock.lock();
    auto& stored = std::get<detail::Value<T>>(outcome_);  // bad_variant_access: cancelled meanwhile
    ThenFunction f = std::move(then_);
    ClearContinuations();
    if constexpr (std::is_void_v<T>) {
      if (lock.owns_lock()) lock.unlock();
      f();
    } else {
      T value = std::move(stored.value);
      if (lock.owns_lock()) lock.unlock();
      f(std::move(value));
    }
  }
  void RunCatch() {
    std::unique_lock lock(lock_, std::defer_lock);
    if (!detail::EnterTaskOfObject(this)) lock.lock();
    const std::exception_ptr error = std::get<detail::Error>(outcome_).error;
    CatchFunction f = std::move(catch_);
    ClearContinuations();
    if (lock.owns_lock()) lock.unlock();
    f(error);
  }

  std::mutex lock_;
  detail::Outcome<T> outcome_;
  ThenFunction then_;
  CatchFunction catch_;
  CancelFunction cancel_;
  const std::weak_ptr<concurrency::IDispatcher> dispatcher_;
  bool thenDispatched_ = false;
  bool catchDispatched_ = false;
  bool cancelDispatched_ = false;
};

}  // namespace brimlowutils::promise
