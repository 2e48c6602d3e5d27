#pragma once
// Answers a server's or proxy's request for credentials. Called on the engine's UI thread.

#include <string>

#include "cef/engine/cef_browser.h"
#include "platform/message_loop.h"

namespace cefsetup::shell {

struct AuthRequest {
  bool isProxy = false;
  std::u16string realm;
  std::u16string scheme;
  std::u16string host;
  int port = 0;
};

class IBrowserAuthDelegate {
 public:
  virtual ~IBrowserAuthDelegate() = default;
  // Answers exactly once through the callback (Continue or Cancel), before returning.
  virtual void RequestCredentials(const AuthRequest& request, HWND parent, CefRefPtr<CefAuthCallback> callback) = 0;
  // A main-frame load ended with an HTTP status: the credentials given last got past their proxy
  // unless it is 407.
  virtual void OnLoadEnd(int statusCode) = 0;
};

}  // namespace cefsetup::shell
