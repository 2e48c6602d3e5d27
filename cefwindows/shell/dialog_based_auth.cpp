#include "cefwindows/shell/dialog_based_auth.h"

#include <utility>

#include <QApplication>
#include <boost/log/trivial.hpp>

#include "cef/engine/cef_helpers.h"
#include "libcommonwindows/http_basic_auth_dialog.h"

namespace cefwindows::shell {

DialogBasedAuth::DialogBasedAuth(std::shared_ptr<apputils::IProxySettingsStorage> storage)
    : storage_(std::move(storage)) {}

void DialogBasedAuth::RequestCredentials(const cefsetup::shell::AuthRequest& request, HWND parent,
                                         CefRefPtr<CefAuthCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  std::u16string user;
  if (request.isProxy && storage_) {
    const apputils::ProxySettings stored = storage_->Load();
    if (!stored.username.empty() && !stored.password.empty()) {
      callback->Continue(stored.username, stored.password);
      return;
    }
    user = stored.username;
  }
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
  if (request.isProxy) {
    apputils::IProxySettingsStorage& store = apputils::GetProxySettingsStorage();
    apputils::ProxySettings settings = store.Load();
    settings.username = entered.userName;
    settings.password = entered.password;
    store.Save(settings);
  }
  callback->Continue(entered.userName, entered.password);
}

}  // namespace cefwindows::shell
