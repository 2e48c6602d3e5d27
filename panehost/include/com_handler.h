#pragma once
// A handler object the way the host SDK makes them: a class implementing one handler interface,
// named in `Interfaces`, created with MakeComObject. This one forwards Invoke to a function.

#include <functional>
#include <utility>

#include "PaneHost.h"
#include "platform/com/com_ptr.h"
#include "platform/com/object.h"

namespace panehost {

template <class Interface, class... Args>
class Handler : public Interface {
 public:
  using Interfaces = platform::com::Implements<Interface>;
  explicit Handler(std::function<HRESULT(Args...)> invoke) : invoke_(std::move(invoke)) {}
  HRESULT Invoke(Args... args) override { return invoke_(args...); }

 private:
  std::function<HRESULT(Args...)> invoke_;
};

// MakeHandler<ICefViewNavigateCompletedHandler, HRESULT>([](HRESULT e) { ...; return S_OK; })
template <class Interface, class... Args, class F>
platform::com::ComPtr<Interface> MakeHandler(F&& invoke) {
  return platform::com::MakeComObject<Handler<Interface, Args...>>(std::function<HRESULT(Args...)>(std::forward<F>(invoke)));
}

}  // namespace panehost
