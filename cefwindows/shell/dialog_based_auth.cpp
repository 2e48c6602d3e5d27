#include "cefwindows/shell/dialog_based_auth.h"

#include <utility>

#include <QApplication>
#include <boost/log/trivial.hpp>

#include "cef/engine/cef_helpers.h"
#include "libcommonwindows/http_basic_auth_dialog.h"

namespace cefwindows::shell {

namespace {

// Stored credentials belong to the stored proxy: the asking proxy must be that host, and that port
// when the engine tells the port (0: it does not).
bool IsStoredProxy(const apputils::ProxySettings& stored, const cefsetup::shell::AuthRequest& request) {
  return !stored.host.empty() &&
         QString::fromStdU16String(stored.host).compare(QString::fromStdU16String(request.host), Qt::CaseInsensitive) == 0 &&
         (request.port == 0 || request.port == stored.port);
}

}  // namespace

DialogBasedAuth::DialogBasedAuth(std::shared_ptr<apputils::IProxySettingsStorage> storage)
    : storage_(std::move(storage)) {}

void DialogBasedAuth::RequestCredentials(const cefsetup::shell::AuthRequest& request, HWND parent,
                                         CefRefPtr<CefAuthCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  // A server asking is past the proxy; the proxy given credentials last asking again refused them.
  if (!request.isProxy) AcceptOffer();
  const std::optional<Offer> refused = std::exchange(offer_, std::nullopt);
  const bool askedAgain = refused && refused->request.host == request.host && refused->request.port == request.port;
  std::u16string user;
  if (request.isProxy && storage_) {
    const apputils::ProxySettings stored = storage_->Load();
    if (IsStoredProxy(stored, request)) {
      if (!stored.username.empty() && !stored.password.empty() && !askedAgain) {
        offer_ = Offer{request, std::nullopt};
        callback->Continue(stored.username, stored.password);
        return;
      }
      user = stored.username;
    }
  }
  if (askedAgain) BOOST_LOG_TRIVIAL(info) << "the proxy refused the credentials it was given; asking the user";
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    BOOST_LOG_TRIVIAL(error) << "credentials dialog cannot be shown: no widget application";
    callback->Cancel();
    return;
  }
  libcommonwindows::HttpBasicAuthDialog dialog;
  dialog.SetProxyMode(request.isProxy);
  dialog.SetServer(request.host, request.port);
  dialog.SetUserName(user);
  const libcommonwindows::Credentials entered = dialog.Run(parent);
  if (!entered.accepted) {
    callback->Cancel();
    return;
  }
  if (request.isProxy) offer_ = Offer{request, entered};
  callback->Continue(entered.userName, entered.password);
}

void DialogBasedAuth::OnLoadEnd(int statusCode) {
  CEF_REQUIRE_UI_THREAD();
  if (statusCode != 407) AcceptOffer();
  offer_.reset();
}

void DialogBasedAuth::AcceptOffer() {
  const std::optional<Offer> offer = std::exchange(offer_, std::nullopt);
  if (offer && offer->entered) StoreProxyCredentials(offer->request, *offer->entered);
}

void DialogBasedAuth::StoreProxyCredentials(const cefsetup::shell::AuthRequest& request,
                                            const libcommonwindows::Credentials& entered) {
  apputils::IProxySettingsStorage& store = apputils::GetProxySettingsStorage();
  apputils::ProxySettings settings = store.Load();
  if (settings.type == kStoredProxyServer && !IsStoredProxy(settings, request)) {
    // The stored proxy server keeps its own login; another proxy's is used this once.
    BOOST_LOG_TRIVIAL(info) << "credentials for a proxy other than the stored one are not stored";
    return;
  }
  if (settings.type != kStoredProxyServer) {
    // No stored choice of proxy: the host and port only tie the login to the proxy it was given for.
    settings.host = request.host;
    settings.port = static_cast<std::uint16_t>(request.port);
  }
  settings.username = entered.userName;
  settings.password = entered.password;
  store.Save(settings);
}

}  // namespace cefwindows::shell
