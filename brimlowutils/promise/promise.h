#pragma once
// Promise<T>: a handle to a single-shot asynchronous result (see promise_object.h for the settling
// rules, threads and failures). Copies share one state; dropping every handle cancels nothing.
// Continuations never run in the settling call stack unless the promise's dispatcher runs tasks at
// once; a dispatcher that is gone silently runs nothing, and promises derived through it never settle.
//
// Each kind of continuation is installed at most once; ThenDo installs all three, so a promise that was
// chained accepts no further Then, Catch, DoOnCancel or ThenDo. Continuations and the functions given to
// ThenDo must be copyable (they travel inside std::function), and so must values handed across a
// dispatcher that posts.

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "brimlowutils/concurrency/dispatcher.h"
#include "brimlowutils/promise/once_function.h"
#include "brimlowutils/promise/promise_object.h"

namespace brimlowutils::promise {
template <class T>
class Promise;
}  // namespace brimlowutils::promise

namespace brimlowutils::detail {

template <class P, class T>
class PromiseStaticMethodsMixin {
 public:
  // Creates a promise bound to `dispatcher` and calls init(const std::shared_ptr<PromiseObject<T>>&) at
  // once, on this thread, so that it can arrange who settles the promise.
  template <class F>
  static P New(std::weak_ptr<concurrency::IDispatcher> dispatcher, F&& init) {
    auto object = std::make_shared<promise::PromiseObject<T>>(std::move(dispatcher));
    std::forward<F>(init)(std::as_const(object));
    return P(std::move(object));
  }
};

// A function that resolves `object` with its argument.
template <class T>
typename promise::PromiseObject<T>::ThenFunction MakeResolveFn(
    std::shared_ptr<promise::PromiseObject<T>> object) {
  if constexpr (std::is_void_v<T>) {
    return [object = std::move(object)] { object->Resolve(); };
  } else {
    return [object = std::move(object)](T value) { object->Resolve(std::move(value)); };
  }
}

// Settles `dst` with what `f` returns for the given arguments, or rejects it with what `f` throws.
template <class R, class F>
struct ResultSettler {
  std::shared_ptr<promise::PromiseObject<R>> dst;
  F f;

  template <class... A>
  void operator()(A&&... args) {
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(f, std::forward<A>(args)...);
        dst->Resolve();
      } else {
        dst->Resolve(std::invoke(f, std::forward<A>(args)...));
      }
    } catch (...) {
      dst->Reject(std::current_exception());
    }
  }
};

// How a chained continuation reaches its derived promise: at once, inside the source's task, when the
// source and target dispatchers were the same object (or both gone) when the chain was made; else as a
// task posted to the target, dropped if the target is gone by then.
class ContinuationInvoker {
 public:
  ContinuationInvoker(const std::weak_ptr<concurrency::IDispatcher>& source,
                      std::weak_ptr<concurrency::IDispatcher> target);

  template <class R, class F, class... Args>
  void Invoke(const std::shared_ptr<promise::PromiseObject<R>>& dst, F f, Args&&... args) const {
    OnceFunction task(ResultSettler<R, F>{dst, std::move(f)}, std::forward<Args>(args)...);
    if (immediate_) {
      task();
      return;
    }
    if (const auto target = target_.lock()) target->Dispatch(task);
  }

 private:
  std::weak_ptr<concurrency::IDispatcher> target_;
  bool immediate_;
};

template <class T>
struct ThenContinuationHelper {
  template <class R, class F>
  static void ConnectThen(const std::shared_ptr<promise::PromiseObject<T>>& src,
                          const std::shared_ptr<promise::PromiseObject<R>>& dst,
                          const ContinuationInvoker& invoker, F f) {
    if constexpr (std::is_void_v<T>) {
      src->Then([dst, invoker, f = std::move(f)]() mutable { invoker.Invoke(dst, std::move(f)); });
    } else {
      src->Then([dst, invoker, f = std::move(f)](T value) mutable {
        invoker.Invoke(dst, std::move(f), std::move(value));
      });
    }
  }
};

template <class T>
struct ContinuationHelper {
  template <class R, class G>
  static void ConnectCatch(const std::shared_ptr<promise::PromiseObject<T>>& src,
                           const std::shared_ptr<promise::PromiseObject<R>>& dst,
                           const ContinuationInvoker& invoker, G g) {
    src->Catch([dst, invoker, g = std::move(g)](const std::exception_ptr& error) mutable {
      invoker.Invoke(dst, std::move(g), error);
    });
  }

  // Cancelling the source cancels the derived promise, if it still exists.
  template <class R>
  static void ConnectCancel(const std::shared_ptr<promise::PromiseObject<T>>& src,
                            const std::shared_ptr<promise::PromiseObject<R>>& dst) {
    src->DoOnCancel([weak = std::weak_ptr<promise::PromiseObject<R>>(dst)] {
      if (const auto strong = weak.lock()) strong->Cancel();
    });
  }
};

template <class T, class F>
struct ThenResult {
  using type = std::invoke_result_t<F, T>;
};
template <class F>
struct ThenResult<void, F> {
  using type = std::invoke_result_t<F>;
};

template <class P>
inline constexpr bool kIsPromise = false;
template <class T>
inline constexpr bool kIsPromise<promise::Promise<T>> = true;

}  // namespace brimlowutils::detail

namespace brimlowutils::promise {

template <class T>
class Promise : public detail::PromiseStaticMethodsMixin<Promise<T>, T> {
 public:
  using value_type = T;

  explicit Promise(std::shared_ptr<PromiseObject<T>> object) : object_(std::move(object)) {}

  // Runs `f` with the value (moved out of the state) on the promise's dispatcher.
  const Promise& Then(typename PromiseObject<T>::ThenFunction f) const {
    object_->Then(std::move(f));
    return *this;
  }
  // Runs `f` with the error on the promise's dispatcher.
  const Promise& Catch(typename PromiseObject<T>::CatchFunction f) const {
    object_->Catch(std::move(f));
    return *this;
  }
  // Runs `f` on the promise's dispatcher once the promise is cancelled.
  const Promise& DoOnCancel(typename PromiseObject<T>::CancelFunction f) const {
    object_->DoOnCancel(std::move(f));
    return *this;
  }

  // A promise bound to `dispatcher` that receives f(value), this promise's error, or its cancellation.
  // What `f` throws rejects the derived promise.
  template <class F>
  auto ThenDo(std::weak_ptr<concurrency::IDispatcher> dispatcher, F f) const
      -> Promise<typename detail::ThenResult<T, F>::type> {
    using R = typename detail::ThenResult<T, F>::type;
    auto dst = std::make_shared<PromiseObject<R>>(dispatcher);
    const detail::ContinuationInvoker invoker(object_->dispatcher(), std::move(dispatcher));
    detail::ThenContinuationHelper<T>::ConnectThen(object_, dst, invoker, std::move(f));
    detail::ContinuationHelper<T>::ConnectCatch(
        object_, dst, invoker, [](const std::exception_ptr& error) -> R { std::rethrow_exception(error); });
    detail::ContinuationHelper<T>::ConnectCancel(object_, dst);
    return Promise<R>(std::move(dst));
  }

  const std::shared_ptr<PromiseObject<T>>& object() const { return object_; }

 private:
  std::shared_ptr<PromiseObject<T>> object_;
};

// Posts one task to `runOn` that calls f(const std::shared_ptr<PromiseObject<R>>&); `f` settles the
// returned promise, which is bound to `dispatcher`. What `f` throws rejects it.
template <class R, class F>
  requires std::invocable<F&, const std::shared_ptr<PromiseObject<R>>&>
Promise<R> CallFunctionAsync(concurrency::IDispatcher& runOn,
                             std::weak_ptr<concurrency::IDispatcher> dispatcher, F f) {
  auto object = std::make_shared<PromiseObject<R>>(std::move(dispatcher));
  runOn.Dispatch([object, f = std::move(f)]() mutable {
    try {
      f(std::as_const(object));
    } catch (...) {
      object->Reject(std::current_exception());
    }
  });
  return Promise<R>(std::move(object));
}

// Posts one task to `runOn` that calls f() → Promise<R> and forwards that promise's value or error to
// the returned promise, which is bound to `dispatcher`. What `f` throws rejects it.
template <class F>
  requires detail::kIsPromise<std::invoke_result_t<F&>>
std::invoke_result_t<F&> CallFunctionAsync(concurrency::IDispatcher& runOn,
                                           std::weak_ptr<concurrency::IDispatcher> dispatcher, F f) {
  using R = typename std::invoke_result_t<F&>::value_type;
  return CallFunctionAsync<R>(
      runOn, std::move(dispatcher),
      [f = std::move(f)](const std::shared_ptr<PromiseObject<R>>& object) mutable {
        const Promise<R> inner = f();
        inner.Then(detail::MakeResolveFn(object));
        inner.Catch([object](const std::exception_ptr& error) { object->Reject(error); });
      });
}

}  // namespace brimlowutils::promise
