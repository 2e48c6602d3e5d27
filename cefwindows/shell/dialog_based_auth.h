#pragma once
// Answers a server's or proxy's request for credentials: a proxy is answered from the stored proxy
// settings when they hold both a user name and a password; otherwise the credentials dialog asks,
// prefilled with a stored proxy user name. Credentials accepted for a proxy are stored with the
// other proxy settings kept; a server's are never stored, and its requests never touch the store.
//
// Thread: the engine's UI thread, where the dialog runs modally inside RequestCredentials.

#include <memory>

#include "apputils/proxy_settings_storage.h"
#include "cefsetup/shell/browser_auth_delegate.h"

namespace cefwindows::shell {

class DialogBasedAuth final : public cefsetup::shell::IBrowserAuthDelegate {
 public:
  // `storage` may be empty: proxy requests then always ask.
  explicit DialogBasedAuth(std::shared_ptr<apputils::IProxySettingsStorage> storage);

  void RequestCredentials(const cefsetup::shell::AuthRequest& request, HWND parent,
                          CefRefPtr<CefAuthCallback> callback) override;

 private:
  const std::shared_ptr<apputils::IProxySettingsStorage> storage_;
};

}  // namespace cefwindows::shell
