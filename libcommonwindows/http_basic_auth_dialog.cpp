/*
 * Asks for a user name and password in a modal Qt dialog and hands them back to the caller. The
 * setters store mode, server and user name; Run then opens the dialog, and its first showing
 * translates the texts and calls OnInitDialog, which fills in the stored values, sets the font and
 * places the window. From then on each edit copies both fields into userName_ and password_, and
 * Run returns those copies after OK. Mode and server must therefore be set before the dialog is
 * first shown.
 */
#include "libcommonwindows/http_basic_auth_dialog.h"

#include <memory>

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "libi18nlite/placeholder.h"
#include "libi18nlite/translation.h"
#include "platform/gui/window_enable.h"
#include "platform/gui/window_geometry.h"
#include "platform/gui/window_owner.h"
#include "platform/gui/window_visibility.h"
#include "platform/mul_div.h"
#include "platform/thread_checker.h"

namespace libcommonwindows {
namespace {

// Looked up by Prompt itself. The caption and the labels differ: their English text is itself the
// key that is translated when the dialog opens.
constexpr char16_t kServerPromptKey[] = u"UI.HttpBasicAuthDialog.ServerAuthPromptTpl";
constexpr char16_t kProxyPromptKey[] = u"UI.HttpBasicAuthDialog.ProxyServerAuthPromptTpl";
// What the dialog says when no translation has the template (the browser process loads none).
constexpr char16_t kServerPromptDefault[] = u"The server {URL} requires a user name and password.";
constexpr char16_t kProxyPromptDefault[] = u"The proxy server {URL} requires a user name and password.";

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

QLabel* AddLabel(QWidget* dialog, const char* id, const QString& text) {
  auto* label = new QLabel(text, dialog);
  label->setObjectName(QString::fromLatin1(id));
  // The prompt contains a host name supplied by the caller. With Qt's default automatic format,
  // text that looks like markup would be rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLineEdit* AddEdit(QWidget* dialog, const char* id) {
  auto* edit = new QLineEdit(dialog);
  edit->setObjectName(QString::fromLatin1(id));
  return edit;
}

// A Segoe UI-like face when one is installed, else the system's sans-serif face; 13 pixels high
// at 96 DPI, scaled by the screen's DPI.
QFont DialogFont(const QScreen* screen) {
  QFont font;
  const QStringList families = QFontDatabase::families();
  if (families.contains(QStringLiteral("Segoe UI"))) {
    font.setFamily(QStringLiteral("Segoe UI"));
  } else if (families.contains(QStringLiteral("Selawik"))) {  // Segoe UI's metric-compatible twin
    font.setFamily(QStringLiteral("Selawik"));
  } else {
    font.setFamily(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
  }
  const int dpi = screen ? static_cast<int>(screen->logicalDotsPerInchY()) : 96;
  // 13 pixels at 96 DPI become 16 at 120 DPI (16.25 rounded) and 26 at 192 DPI.
  font.setPixelSize(MulDiv(13, dpi, 96));
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  font.setUnderline(false);
  return font;
}

}  // namespace

HttpBasicAuthDialog::HttpBasicAuthDialog() {
  setObjectName(QStringLiteral("18010"));
  setWindowTitle(QStringLiteral("Authentication Required"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // Stays empty until OnInitDialog, so the translation pass that runs before it finds no text here
  // to look up.
  auto* prompt = AddLabel(this, "45545", QString());
  prompt->setWordWrap(true);
  auto* userLabel = AddLabel(this, "45546", QStringLiteral("User name:"));
  auto* passwordLabel = AddLabel(this, "45547", QStringLiteral("Password:"));
  userNameEdit_ = AddEdit(this, "45549");
  passwordEdit_ = AddEdit(this, "45548");
  passwordEdit_->setEchoMode(QLineEdit::Password);
  userLabel->setBuddy(userNameEdit_);
  passwordLabel->setBuddy(passwordEdit_);

  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok_->setObjectName(QStringLiteral("1"));
  ok_->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("2"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QGridLayout(this);
  layout->addWidget(prompt, 0, 0, 1, 2);
  layout->addWidget(userLabel, 1, 0);
  layout->addWidget(userNameEdit_, 1, 1);
  layout->addWidget(passwordLabel, 2, 0);
  layout->addWidget(passwordEdit_, 2, 1);
  layout->addWidget(buttons, 3, 0, 1, 2);
  // The dialog follows its layout's size hint and the user cannot resize it. The minimum width
  // below keeps the word-wrapped prompt from becoming a narrow column.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  prompt->setMinimumWidth(320);

  connect(userNameEdit_, &QLineEdit::textChanged, this, [this] { OnFieldsEdited(); });
  connect(passwordEdit_, &QLineEdit::textChanged, this, [this] { OnFieldsEdited(); });
}

// Only stored: the prompt label is filled from Prompt() in OnInitDialog, so an open dialog keeps
// its text.
void HttpBasicAuthDialog::SetProxyMode(bool proxy) { proxyMode_ = proxy; }

void HttpBasicAuthDialog::SetServer(const std::u16string& host, int port) {
  host_ = host;
  port_ = port;
}

void HttpBasicAuthDialog::SetUserName(const std::u16string& userName) {
  userName_ = userName;
  // While the dialog is hidden the stored value is enough. When it is visible, setText triggers
  // OnFieldsEdited, which updates the OK button; skipping equal text leaves the cursor where the
  // user has it.
  if (isVisible() && userNameEdit_->text() != Text(userName)) userNameEdit_->setText(Text(userName));
}

std::u16string HttpBasicAuthDialog::Prompt() const {
  auto [prompt, found] = libi18nlite::TryTranslate(proxyMode_ ? kProxyPromptKey : kServerPromptKey);
  if (!found) prompt = proxyMode_ ? kProxyPromptDefault : kServerPromptDefault;
  // Port 0: the engine did not tell it.
  const std::u16string url = port_ == 0 ? host_ : host_ + u":" + QString::number(port_).toStdU16String();
  // Inserted text is not scanned again, so a host that itself contains "{URL}" appears literally.
  return libi18nlite::ReplacePlaceholder(prompt, u"{URL}", url);
}

Credentials HttpBasicAuthDialog::Run(HWND owner) {
  BRIMLOW_DCHECK(QThread::currentThread() == thread());
  owner_ = owner;
  // Outlives the dialog's run, which refers to it as its transient parent.
  const std::unique_ptr<QWindow> foreign =
      platform::gui::PlaceOverOwner(*this, static_cast<WId>(reinterpret_cast<std::uintptr_t>(owner)));
  // Another program's window: as a modal dialog's owner it takes no input meanwhile. Qt's
  // modality keeps input from an owner of ours.
  const bool ownerWasDisabled = foreign ? EnableWindow(owner, FALSE) : true;
  setWindowModality(Qt::ApplicationModal);
  // 1 is QDialog::Accepted. Cancel, Escape and closing the window all end with 0.
  const bool accepted = exec() == 1;
  // EnableWindow returned whether the window was disabled before, so an owner that was already
  // disabled stays so. For no owner or one of our own the flag is true, and nothing is undone
  // here.
  if (!ownerWasDisabled) EnableWindow(owner, TRUE);
  // `foreign` is destroyed on return, while the dialog and its native window can live on; they
  // must not keep it as transient parent.
  if (foreign && windowHandle()) windowHandle()->setTransientParent(nullptr);
  // Whatever was typed is dropped: the caller gets empty strings with accepted false.
  if (!accepted) return {};
  return {true, userName_, password_};
}

void HttpBasicAuthDialog::OnInitDialog() {
  userNameEdit_->setText(Text(userName_));
  findChild<QLabel*>(QStringLiteral("45545"))->setText(Text(Prompt()));
  const QFont font = DialogFont(screen());
  for (const char* id : {"45545", "45546", "45549", "45547", "45548"})
    findChild<QWidget*>(QString::fromLatin1(id))->setFont(font);
  // Called explicitly because setText emits no textChanged when the text stays the same, as with
  // an empty user name. OK would then stay enabled over empty fields.
  OnFieldsEdited();
  // Prompt and font determine the size, and centring needs the final size, so this order matters.
  adjustSize();
  CentreOverOwner();
}

void HttpBasicAuthDialog::OnFieldsEdited() {
  userName_ = userNameEdit_->text().toStdU16String();
  password_ = passwordEdit_->text().toStdU16String();
  // Only emptiness counts: a single space is enough to enable OK.
  ok_->setEnabled(!userName_.empty() && !password_.empty());
}

// Over the owner when it is shown, else over the work area of the nearest screen; kept inside
// that work area either way.
void HttpBasicAuthDialog::CentreOverOwner() {
  RECT owner{};
  const bool overOwner = owner_ && IsWindowVisible(owner_) && GetWindowRect(owner_, &owner);
  // RECT's right and bottom lie just outside the window, while QRect's corner points are inside
  // it. Left 200 and right 1100 thus give a QRect from 200 to 1099, 900 wide.
  const QRect ownerRect(QPoint(owner.left, owner.top), QPoint(owner.right - 1, owner.bottom - 1));
  // screenAt gives null when the owner's centre lies on no screen; the dialog's own screen or the
  // primary one then supplies the work area.
  const QScreen* screen = overOwner ? QGuiApplication::screenAt(ownerRect.center()) : nullptr;
  if (!screen) screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  const QRect centre = overOwner ? ownerRect : area;
  const QSize size = frameGeometry().size();
  // An owner at x 200, 900 wide, and a dialog 400 wide give 200 + (900 - 400) / 2 = 450.
  QPoint at(centre.left() + (centre.width() - size.width()) / 2, centre.top() + (centre.height() - size.height()) / 2);
  // The left limit is applied last, so a dialog wider than the work area starts at its left edge
  // and overflows on the right. The vertical clamp favours the top in the same way, keeping the
  // caption reachable.
  at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
  at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height())));
  move(at);
}

}  // namespace libcommonwindows
