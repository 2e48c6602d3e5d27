/*
 * Builds a window that drives a panehost view over COM and logs what comes back. NewView starts a
 * server, asks it for a context and then for a view; the completion handler stores the view, hooks
 * up its events and navigates to the address. Navigate, CallPageFunction and BindOperation do
 * nothing while there is no view. Replacing the view and closing the window both go through
 * EndView, which destroys the parent window first and releases the COM objects once the browser
 * has ended or a time limit has passed.
 */
#include "tools/demohost/demo_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/bstr.h"
#include "com_handler.h"

namespace demohost {
namespace {

using platform::com::ComPtr;
using panehost::MakeHandler;

// The unsigned cast keeps failure codes, which are negative, at eight digits: E_FAIL gives
// 0x80004005.
QString Hex(HRESULT hr) { return QStringLiteral("0x%1").arg(static_cast<quint32>(hr), 8, 16, QLatin1Char('0')); }

// The result is a copy, so it may outlive the BSTR.
QString Text(BSTR text) { return QString::fromStdU16String(std::u16string(platform::BstrView(text))); }

// The result owns the string. Used as a temporary in a call, it lives until that whole call
// expression has ended.
platform::UniqueBstr Bstr(const QString& text) { return platform::MakeBstr(text.toStdU16String()); }

// The description of the error object the last failed call left, if any.
QString ErrorText() {
  ComPtr<IErrorInfo> info;
  BSTR text = nullptr;
  // GetErrorInfo answers S_FALSE, a success code, when there is no error object, so only S_OK will
  // do here.
  if (GetErrorInfo(0, info.Put()) != S_OK || FAILED(info->GetDescription(&text))) return QStringLiteral("panehost is missing");
  // GetDescription hands the string over to the caller; it is freed after Text has copied it.
  const platform::UniqueBstr owned(text);
  return Text(text);
}

// Disk-cache options, implemented here: the server reads options through the interface alone.
class DiskCacheOptions : public ICefEnvironmentOptions {
 public:
  using Interfaces = platform::com::Implements<ICefEnvironmentOptions>;
  HRESULT get_InMemoryCache(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT put_InMemoryCache(VARIANT_BOOL) override { return E_NOTIMPL; }
  // The caller frees the returned string, so each call allocates a new one.
  HRESULT get_CacheSubdirName(BSTR* value) override {
    if (!value) return E_POINTER;
    *value = SysAllocString(u"demohost");
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT put_CacheSubdirName(BSTR) override { return E_NOTIMPL; }
};

// The page's hostAdd: the sum of its number arguments as JSON.
std::u16string AddNumbers(const QString& argumentsJson) {
  double sum = 0;
  // Text that is not a JSON array gives an empty array and so the sum 0. An element that is not a
  // number counts as 0: [2, "x", 3] gives 5.
  for (const QJsonValue& v : QJsonDocument::fromJson(argumentsJson.toUtf8()).array()) sum += v.toDouble();
  return QString::number(sum).toStdU16String();
}

}  // namespace

DemoWindow::DemoWindow(QString startUrl) : startUrl_(std::move(startUrl)) {
  setWindowTitle(QStringLiteral("panehost demo host"));
  resize(1000, 760);
  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  address_ = new QLineEdit(startUrl_);
  auto* go = new QPushButton(QStringLiteral("Go"));
  cache_ = new QComboBox;
  // NewView reads the choice by position, with index 1 as the disk cache, so the order of these
  // items matters.
  cache_->addItems({QStringLiteral("In-memory cache"), QStringLiteral("Disk cache \"demohost\"")});
  auto* newView = new QPushButton(QStringLiteral("New view"));
  top->addWidget(address_, 1);
  top->addWidget(go);
  top->addWidget(cache_);
  top->addWidget(newView);
  layout->addLayout(top);

  viewArea_ = new QWidget;
  viewArea_->setMinimumSize(640, 360);
  viewArea_->setLayout(new QVBoxLayout);
  viewArea_->layout()->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(viewArea_, 1);

  auto* calls = new QHBoxLayout;
  function_ = new QLineEdit(QStringLiteral("greet"));
  arguments_ = new QLineEdit(QStringLiteral("[\"world\", 2]"));
  auto* call = new QPushButton(QStringLiteral("Call page function"));
  operation_ = new QLineEdit(QStringLiteral("hostAdd"));
  auto* bind = new QPushButton(QStringLiteral("Bind native operation"));
  calls->addWidget(new QLabel(QStringLiteral("Function")));
  calls->addWidget(function_);
  calls->addWidget(new QLabel(QStringLiteral("JSON arguments")));
  calls->addWidget(arguments_, 1);
  calls->addWidget(call);
  calls->addWidget(operation_);
  calls->addWidget(bind);
  layout->addLayout(calls);

  log_ = new QPlainTextEdit;
  log_->setReadOnly(true);
  log_->setMaximumBlockCount(2000);
  log_->setFixedHeight(170);
  layout->addWidget(log_);

  connect(go, &QPushButton::clicked, this, [this] { Navigate(); });
  connect(address_, &QLineEdit::returnPressed, this, [this] { Navigate(); });
  connect(newView, &QPushButton::clicked, this, [this] { NewView(); });
  connect(call, &QPushButton::clicked, this, [this] { CallPageFunction(); });
  connect(bind, &QPushButton::clicked, this, [this] { BindOperation(); });
  // Queued until the event loop runs, so the constructor returns before the server is started.
  QTimer::singleShot(0, this, [this] { NewView(); });
}

// The COM pointers go in reverse order of declaration: view, context, factory. main ends the
// window's scope before CoUninitialize, so they are released while COM is still running.
DemoWindow::~DemoWindow() = default;

void DemoWindow::Log(const QString& line) { log_->appendPlainText(line); }

void DemoWindow::NewView() {
  // EndView empties view_ before it calls back, so the second pass gets beyond this line.
  if (view_) return EndView([this] { NewView(); });  // once this one's browser is gone
  // An earlier attempt may have stopped before its view arrived and left a factory, context or
  // host widget behind.
  view_.Reset();
  context_.Reset();
  factory_.Reset();
  delete viewHost_;
  viewHost_ = nullptr;
  // A new server each time: its engine starts once, with the cache chosen now.
  HRESULT hr = CoCreateInstance(CLSID_CefContextFactory, nullptr, CLSCTX_LOCAL_SERVER, ICefContextFactory::iid,
                                factory_.PutVoid());
  // Not registered, or registered to a program that is gone (a removed package): the one beside us.
  if (hr == REGDB_E_CLASSNOTREG || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    const QString server = QCoreApplication::applicationDirPath() + QStringLiteral("/panehost");
    Log(QStringLiteral("%1; registering %2 for this user")
            .arg(hr == REGDB_E_CLASSNOTREG ? QStringLiteral("panehost is not registered") : ErrorText(), server));
    QProcess registration;  // what it says goes to the window's log, not to the terminal
    registration.setProcessChannelMode(QProcess::MergedChannels);
    registration.start(server, {QStringLiteral("/RegServerPerUser")});
    // Blocks the window while it waits, for at most Qt's default of 30 seconds. The exit code is
    // not read; the second CoCreateInstance shows whether registration worked.
    registration.waitForFinished();
    Log(QString::fromLocal8Bit(registration.readAll()).trimmed());
    hr = CoCreateInstance(CLSID_CefContextFactory, nullptr, CLSCTX_LOCAL_SERVER, ICefContextFactory::iid,
                          factory_.PutVoid());
  }
  if (FAILED(hr)) return Log(QStringLiteral("cannot start panehost: %1").arg(Hex(hr)));

  ComPtr<ICefEnvironmentOptions> options;
  // For the in-memory choice the pointer stays null and CreateContext gets no options object.
  if (cache_->currentIndex() == 1) options = platform::com::MakeComObject<DiskCacheOptions>();
  if (FAILED(hr = factory_->CreateContext(options.Get(), context_.Put())))
    return Log(QStringLiteral("CreateContext failed: %1").arg(Hex(hr)));

  viewHost_ = new QWidget;
  // The widget needs a native window of its own, because its id is passed to the server process as
  // the browser's parent.
  viewHost_->setAttribute(Qt::WA_NativeWindow);
  viewHost_->installEventFilter(this);
  viewArea_->layout()->addWidget(viewHost_);
  const auto parent = static_cast<OLE_HANDLE>(viewHost_->winId());
  const CefViewOptions viewOptions{CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER | CEF_VIEW_CAPABILITY_SHOW_CONTEXT_MENUS};
  // The answer arrives through the message queue that main pumps on this thread, so the handler
  // can use the widgets directly.
  auto created = MakeHandler<ICefContextCreateViewCompletedHandler, HRESULT, ICefView*>(
      [this](HRESULT error, ICefView* view) {
        if (FAILED(error) || !view) {
          Log(QStringLiteral("CreateView failed: %1").arg(Hex(error)));
          // The failure is dealt with by logging it; S_OK says only that the handler itself
          // succeeded.
          return S_OK;
        }
        view_ = ComPtr<ICefView>(view);
        // Still true from the initial value or an earlier view. Cleared before the event is hooked
        // up, so that EndView waits for this browser.
        browserDestroyed_ = false;
        Log(QStringLiteral("view created in panehost process %1").arg(platform::com::GetServerProcessId(view)));
        view->add_BrowserDestroyed(MakeHandler<ICefViewBrowserDestroyedEventHandler>([this] {
                                     Log(QStringLiteral("browser destroyed"));
                                     browserDestroyed_ = true;
                                     return S_OK;
                                   }).Get());
        // Called while the engine waits for the answer: answer at once.
        view->add_NavigationStarting(MakeHandler<ICefViewNavigationStartingEventHandler, BSTR>([this](BSTR url) {
                                       Log(QStringLiteral("navigation starting: %1").arg(Text(url)));
                                       return S_OK;
                                     }).Get());
        view->add_NavigationCompleted(
            MakeHandler<ICefViewNavigationCompletedEventHandler, VARIANT_BOOL>([this](VARIANT_BOOL success) {
              Log(QStringLiteral("navigation completed: %1").arg(success ? "success" : "failure"));
              return S_OK;
            }).Get());
        // Resizes before this point found view_ empty and were ignored by eventFilter, so the size
        // is brought up to date here.
        view->ResizeToFitParent();
        // Comes last so that the handlers above already report the first navigation.
        Navigate();
        return S_OK;
      });
  // Reports a request that could not be made; a failure of the creation itself reaches the
  // handler.
  if (FAILED(hr = context_->CreateView(parent, viewOptions, VARIANT_FALSE, created.Get())))
    Log(QStringLiteral("CreateView failed: %1").arg(Hex(hr)));
}

void DemoWindow::EndView(std::function<void()> then) {
  // Destroying the view's parent window ends its browser; the view goes once it says so (or after
  // a while, should its server be gone).
  delete viewHost_;
  // NewView deletes this pointer too; null makes that a no-op.
  viewHost_ = nullptr;
  // Shared by the copies of `release` in both timers, so whichever fires first does the work and
  // `then` runs once.
  auto released = std::make_shared<bool>(false);
  auto release = [this, released, then = std::move(then)] {
    if (std::exchange(*released, true)) return;
    view_.Reset();
    context_.Reset();
    factory_.Reset();
    Log(QStringLiteral("view released"));
    // Must come after view_ is emptied: NewView and closeEvent would otherwise see a view and
    // start EndView again.
    then();
  };
  auto poll = std::make_shared<QTimer>();
  connect(poll.get(), &QTimer::timeout, this, [this, poll, release] {
    if (browserDestroyed_) {
      poll->stop();
      release();
    }
  });
  // The browser's event handler only sets a flag; this timer sees it within about 20 ms and
  // releases the view outside that handler.
  poll->start(20);
  // Fires after a normal release too. `released` is then already true, so a view created in the
  // meantime is left alone.
  QTimer::singleShot(10000, this, [poll, release] {
    poll->stop();
    release();
  });
}

void DemoWindow::Navigate() {
  if (!view_) return;
  const QString url = address_->text();
  // The returned code covers only the request; the outcome comes to the handler. It holds its own
  // copy of the URL, as the address bar may have changed by then.
  const HRESULT hr = view_->Navigate(Bstr(url).get(), MakeHandler<ICefViewNavigateCompletedHandler, HRESULT>(
                                                          [this, url](HRESULT error) {
                                                            Log(QStringLiteral("Navigate(%1): %2").arg(url, Hex(error)));
                                                            return S_OK;
                                                          }).Get());
  if (FAILED(hr)) Log(QStringLiteral("Navigate failed: %1").arg(Hex(hr)));
}

void DemoWindow::CallPageFunction() {
  if (!view_) return;
  const QString name = function_->text();
  const HRESULT hr = view_->CallJavascript(
      Bstr(name).get(), Bstr(arguments_->text()).get(),
      MakeHandler<ICefViewCallJavascriptCompletedHandler, HRESULT, BSTR>([this, name](HRESULT error, BSTR result) {
        if (FAILED(error)) {
          Log(QStringLiteral("%1 failed: %2").arg(name, Hex(error)));
        } else {
          // The result is read only on success, and Text copies it before the handler returns.
          Log(QStringLiteral("%1 returned %2").arg(name, Text(result)));
        }
        return S_OK;
      }).Get());
  if (FAILED(hr)) Log(QStringLiteral("CallJavascript failed: %1").arg(Hex(hr)));
}

void DemoWindow::BindOperation() {
  if (!view_) return;
  const QString name = operation_->text();
  // Whatever name is typed is bound to the same adding operation: arguments [2, 3] complete with
  // 5. The handler runs after this method has returned, so it keeps its own copy of the name.
  auto operation = MakeHandler<ICefViewNativeOperation, BSTR, ICefViewNativeOperationCompletedHandler*>(
      [this, name](BSTR arguments, ICefViewNativeOperationCompletedHandler* completion) {
        Log(QStringLiteral("the page called %1 with %2").arg(name, Text(arguments)));
        // Completed at once here; a host may keep the completion object and finish later.
        const platform::UniqueBstr result = platform::MakeBstr(AddNumbers(Text(arguments)));
        // The string stays owned here and is freed once Invoke has returned.
        return completion->Invoke(S_OK, result.get());
      });
  const HRESULT hr = view_->BindNativeOperation(Bstr(name).get(), operation.Get());
  Log(SUCCEEDED(hr) ? QStringLiteral("bound %1").arg(name) : QStringLiteral("BindNativeOperation failed: %1").arg(Hex(hr)));
}

// With a view open this runs twice. The first close is refused and starts EndView, whose last step
// calls close() again; view_ is empty by then, so the event is accepted.
void DemoWindow::closeEvent(QCloseEvent* event) {
  if (!view_) return event->accept();
  // The browser ends first; the window closes when its view is released.
  event->ignore();
  EndView([this] { close(); });
}

bool DemoWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only watches: the base class returns false, so the widget still gets the event. view_ is empty
  // while a view is being created.
  if (watched == viewHost_ && event->type() == QEvent::Resize && view_) view_->ResizeToFitParent();
  return QWidget::eventFilter(watched, event);
}

}  // namespace demohost
