#pragma once
// Navigation commands and the events of one shell's own browser. Slots are called on the engine's UI
// thread; load end and load error are reported for the own browser's main frame only.

#include <exception>
#include <functional>
#include <string>

#include "signals/connection.h"

namespace cefsetup::browserwindow {

class IBrowserNavigationEvents {
 public:
  virtual ~IBrowserNavigationEvents() = default;
  // Throws std::invalid_argument for an empty URL; the load itself runs later on the UI thread.
  virtual void LoadURL(const std::u16string& url) = 0;
  virtual void Reload() = 0;
  virtual void StopLoad() = 0;
  virtual signals::connection ConnectBrowserCreated(std::function<void()> slot) = 0;
  virtual signals::connection ConnectBrowserDestroyed(std::function<void()> slot) = 0;
  virtual signals::connection ConnectRenderProcessTerminated(std::function<void()> slot) = 0;
  virtual signals::connection ConnectRenderViewReady(std::function<void()> slot) = 0;
  virtual signals::connection ConnectLoadEnd(std::function<void(const int& statusCode)> slot) = 0;
  virtual signals::connection ConnectLoadError(std::function<void(const std::exception_ptr& error)> slot) = 0;
};

}  // namespace cefsetup::browserwindow
