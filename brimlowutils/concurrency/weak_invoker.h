#pragma once
// Binding a member call to an owner held weakly: the call runs only if the owner is still alive,
// so a deferred task never keeps its owner alive nor touches it after it has gone.

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace brimlowutils::concurrency {
namespace detail {

// Calls `method` with the arguments it is given on the owner if the owner can still be locked,
// holding it only for the call; once the owner is gone it does nothing and returns R{}.
// N is the method's number of parameters.
template <typename R, typename Owner, std::size_t N, typename... Args>
class WeakInvoker {
  static_assert(N == sizeof...(Args));

 public:
  using Method = R (Owner::*)(Args...);

  WeakInvoker(Method method, std::weak_ptr<Owner> owner)
      : method_(method), owner_(std::move(owner)) {}

  template <typename... CallArgs>
  R operator()(CallArgs&&... args) const {
    if (const auto owner = owner_.lock()) {
      return ((*owner).*method_)(std::forward<CallArgs>(args)...);
    }
    return R();
  }

 private:
  Method method_;
  std::weak_ptr<Owner> owner_;
};

}  // namespace detail

// BindWeak(&Owner::Method, weakOwner, args...) returns a std::bind of a WeakInvoker to `args`
// (copied; placeholders allowed), for example as a task:
//   taskManager.PostTask(BindWeak(&View::OnLoaded, weak_from_this(), url));
template <typename R, typename Owner, typename... Args, typename... BoundArgs>
auto BindWeak(R (Owner::*method)(Args...), std::type_identity_t<std::weak_ptr<Owner>> owner,
              BoundArgs&&... args) {
  return std::bind(detail::WeakInvoker<R, Owner, sizeof...(Args), Args...>(method, std::move(owner)),
                   std::forward<BoundArgs>(args)...);
}

}  // namespace brimlowutils::concurrency
