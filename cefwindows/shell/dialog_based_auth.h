#pragma once
// Answers a server's or proxy's request for credentials: a proxy is answered from the stored proxy
// settings when they hold both a user name and a password and name that proxy (its host, and its
// port when the engine tells it); otherwise the credentials dialog asks, prefilled with the stored
// proxy's user name. Credentials accepted for a proxy are stored with the other proxy settings
// kept; without a stored proxy server (type 2) they are stored with the asking proxy's host and
// port, so they go to that proxy only; a stored proxy server's are not replaced by another
// proxy's. A server's are never stored, and its requests never touch the store.
//
// Thread: the engine's UI thread, where the dialog runs modally inside RequestCredentials.

#include <cstdint>
#include <memory>

#include "apputils/proxy_settings_storage.h"
#include "cefsetup/shell/browser_auth_delegate.h"
#include "libcommonwindows/http_basic_auth_dialog.h"

namespace cefwindows::shell {

class DialogBasedAuth final : public cefsetup::shell::IBrowserAuthDelegate {
 public:
  // `storage` may be empty: proxy requests then always ask.
  explicit DialogBasedAuth(std::shared_ptr<apputils::IProxySettingsStorage> storage);

  void RequestCredentials(const cefsetup::shell::AuthRequest& request, HWND parent,
                          CefRefPtr<CefAuthCallback> callback) override;

 private:
  // The stored settings' type for a proxy server of their own host and port.
  static constexpr std::int32_t kStoredProxyServer = 2;

  static void StoreProxyCredentials(const cefsetup::shell::AuthRequest& request,
                                    const libcommonwindows::Credentials& entered);

  const std::shared_ptr<apputils::IProxySettingsStorage> storage_;
};

}  // namespace cefwindows::shell
