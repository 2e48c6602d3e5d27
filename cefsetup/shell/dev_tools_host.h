#pragma once
// The developer tools of a shell's browser. Any thread: the work runs on the engine's UI thread.

namespace cefsetup::shell {

class IDevToolsHost {
 public:
  virtual ~IDevToolsHost() = default;
  // Opens a top-level "Developer Tools" window owned by the shell's window.
  virtual void ShowDevTools() = 0;
  virtual void EnableDeviceEmulation(bool enabled, float scale) = 0;
};

}  // namespace cefsetup::shell
