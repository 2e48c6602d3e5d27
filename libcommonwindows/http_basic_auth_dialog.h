#pragma once
// The modal dialog that asks for a user name and password for a server or a proxy.
//
// Controls keep their numeric ids as object names: 1 OK, 2 Cancel, 45545 prompt, 45546 user-name
// label, 45547 password label, 45548 password (masked), 45549 user name. OK is enabled exactly
// while both fields are non-empty. The caption, labels and prompt are translated when a
// translation has them; the prompt template's "{URL}" becomes "host:port" ("host" for port 0). Without translations
// the dialog shows its own English texts.
//
// Threads: the Qt application's thread only (the engine's UI thread in the browser process).

#include <string>

#include <QDialog>

#include "libi18nlite/auto_translate_dialog.h"
#include "platform/message_loop.h"

class QLineEdit;
class QPushButton;

namespace libcommonwindows {

struct Credentials {
  bool accepted = false;
  std::u16string userName;
  std::u16string password;
};

class HttpBasicAuthDialog final
    : public corvane_commons::CContainingAutoTranslateDlgImpl<HttpBasicAuthDialog, QDialog,
                                                              libi18nlite::CDefaultTranslator> {
 public:
  HttpBasicAuthDialog();

  void SetProxyMode(bool proxy);
  void SetServer(const std::u16string& host, int port);
  // Also replaces the user-name field's text when the dialog is open and the text differs.
  void SetUserName(const std::u16string& userName);

  // Runs the dialog modally over `owner`, a window of this process or of another program (0 for
  // none), and centres it there; the owner takes no input meanwhile. Accepted only when it ends
  // with OK.
  Credentials Run(HWND owner);

  // The prompt's text: the translated template for the mode with "{URL}" replaced by host:port,
  // or by the host alone for port 0 (not known).
  std::u16string Prompt() const;

 protected:
  void OnInitDialog() override;

 private:
  void OnFieldsEdited();
  void CentreOverOwner();

  bool proxyMode_ = false;
  std::u16string host_;
  int port_ = 0;
  std::u16string userName_;
  std::u16string password_;
  HWND owner_ = nullptr;
  QLineEdit* userNameEdit_ = nullptr;
  QLineEdit* passwordEdit_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace libcommonwindows
