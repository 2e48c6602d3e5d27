#pragma once
// A callable bound to its arguments, meant to be called once: the call moves the bound arguments into
// the callable, while the wrapper itself stays copyable so that it can travel inside std::function.

#include <tuple>
#include <type_traits>
#include <utility>

namespace brimlowutils {

template <class F, class... Args>
class OnceFunction {
 public:
  template <class G, class... A>
    requires(sizeof...(A) > 0 || !std::is_same_v<std::decay_t<G>, OnceFunction>)
  explicit OnceFunction(G&& f, A&&... args) : f_(std::forward<G>(f)), args_(std::forward<A>(args)...) {}

  decltype(auto) operator()() { return std::apply(f_, std::move(args_)); }

 private:
  F f_;
  std::tuple<Args...> args_;
};

template <class F, class... Args>
OnceFunction(F, Args...) -> OnceFunction<F, Args...>;

}  // namespace brimlowutils
