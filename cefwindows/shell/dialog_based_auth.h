#pragma once
// Answers a server's or proxy's request for credentials: a proxy is answered from the stored proxy
// settings when they hold both a user name and a password and name that proxy (its host, and its
// port when the engine tells it), once: when the same proxy asks again before a load ended, it
// refused them, and the credentials dialog asks, as it does otherwise, prefilled with the stored
// proxy's user name. Credentials typed for a proxy are stored once a load ended past the proxy (a
// status other than 407), with the other proxy settings kept; without a stored proxy server
// (type 2) they are stored with the asking proxy's host and port, so they go to that proxy only; a
// stored proxy server's are not replaced by another proxy's. A server's are never stored, and its
// requests never touch the store.
//
// Thread: the engine's UI thread, where the dialog runs modally inside RequestCredentials.

#include <cstdint>
#include <memory>
#include <optional>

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
  void OnLoadEnd(int statusCode) override;

 private:
  // Credentials given to a proxy that has not let a load past yet; typed ones have `entered`.
  struct Offer {
    cefsetup::shell::AuthRequest request;
    std::optional<libcommonwindows::Credentials> entered;
  };

  // The stored settings' type for a proxy server of their own host and port.
  static constexpr std::int32_t kStoredProxyServer = 2;

  // The offer got past its proxy: typed credentials are stored.
  void AcceptOffer();
  static void StoreProxyCredentials(const cefsetup::shell::AuthRequest& request,
                                    const libcommonwindows::Credentials& entered);

  const std::shared_ptr<apputils::IProxySettingsStorage> storage_;
  std::optional<Offer> offer_;
};

}  // namespace cefwindows::shell
