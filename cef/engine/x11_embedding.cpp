// Placing a windowed browser's view: a child of the host's X11 window, or a window of its own
// (transient for its X11 parent when it has one, framed and sized as its window information's
// style bits ask), and moving it later for the client framework.
// TID_UI only, but for SetWindowPos (native_window.h).
#include <future>
#include <memory>
#include <optional>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QOpenGLWidget>
#include <QResizeEvent>
#include <QWebEngineView>
#include <QWindow>
#include <boost/log/trivial.hpp>
#include <xcb/xcb.h>

#include "cef/engine/browser_impl.h"
#include "cef/engine/browser_widgets.h"
#include "cef/engine/cef_helpers.h"
#include "cef/engine/engine_internal.h"
#include "cef/engine/native_window.h"
#include "cef/engine/own_window_style.h"
#include "platform/gui/window_enable.h"
#include "platform/gui/window_owner.h"

namespace cefengine {
namespace {

// Browsers go with the host window they are embedded in, as child windows go with their parent:
// a host ends a view's browser by destroying its window (or by ending, which destroys it too).
class HostWindowDestroyedFilter final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
    BrowserImpl::CloseEmbeddedIn(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
    return false;
  }
};

// Asks the X server to tell this process when the host window goes, and returns the window's size
// then; nothing when it is gone already, so no event will tell. Off screen (no X connection of
// Qt's) nothing is watched and the size is unknown (empty).
std::optional<QSize> WatchHostWindow(CefWindowHandle window) {
  xcb_connection_t* c = QtXcbConnection();
  if (!c) return QSize();
  static auto* filter = [] {
    auto* f = new HostWindowDestroyedFilter;
    // On this thread's dispatcher, which reads the X events: the application's may be another
    // thread's when the engine does not run on the program's first thread.
    QAbstractEventDispatcher::instance()->installNativeEventFilter(f);
    return f;
  }();
  (void)filter;
  const auto id = static_cast<xcb_window_t>(window);
  xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
  if (!a) return std::nullopt;
  const std::uint32_t mask = a->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  free(a);
  xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &mask);
  // Asked after the change: a window still there now will report its end.
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
  if (!g) return std::nullopt;
  const QSize size(g->width, g->height);
  free(g);
  return size;
}

}  // namespace

void BrowserImpl::Embed() {
  CEF_REQUIRE_UI_THREAD();
  const bool child = info_.parent_window != 0 && (info_.style & WS_CHILD);
  if (child) {
    const std::optional<QSize> host = WatchHostWindow(info_.parent_window);
    if (!host) {
      // Gone before the browser got to it: the browser ends at once, never shown, as it would
      // have with its parent.
      BOOST_LOG_TRIVIAL(warning) << "engine: the parent window " << info_.parent_window
                                 << " of a browser does not exist; the browser closes";
      PostToUi([self = CefRefPtr<BrowserImpl>(this)] { self->CloseBrowser(true); });
      return;
    }
    view_->setAttribute(Qt::WA_NativeWindow);
    (void)view_->winId();
    foreignParent_ = QWindow::fromWinId(static_cast<WId>(info_.parent_window));
    // Qt replaces the view's native window when content first attaches: parent it again then.
    auto* view = static_cast<View*>(view_.data());
    view->onWinIdChange = [this] {
      if (view_ && view_->windowHandle() && foreignParent_) {
        view_->windowHandle()->setParent(foreignParent_);
        windowHandle_ = static_cast<CefWindowHandle>(view_->winId());
      }
    };
    view->onWinIdChange();
    const int x = info_.x == CW_USEDEFAULT ? 0 : info_.x;
    const int y = info_.y == CW_USEDEFAULT ? 0 : info_.y;
    const int w = info_.width == CW_USEDEFAULT || info_.width <= 0 ? host->width() : info_.width;
    const int h = info_.height == CW_USEDEFAULT || info_.height <= 0 ? host->height() : info_.height;
    view_->setGeometry(x, y, std::max(w, 1), std::max(h, 1));
  } else {
    const bool owned = info_.parent_window != 0;
    view_->setWindowFlags(OwnWindowFlags(info_.style, info_.ex_style, owned));
    if (!info_.window_name.empty()) view_->setWindowTitle(QString::fromStdU16String(info_.window_name));
    if (info_.width != CW_USEDEFAULT && info_.height != CW_USEDEFAULT && info_.width > 0 && info_.height > 0) {
      view_->resize(info_.width, info_.height);
    } else {
      view_->resize(800, 600);
    }
    if (!(info_.style & WS_THICKFRAME)) view_->setFixedSize(view_->size());  // minimum = maximum size
    if (info_.x != CW_USEDEFAULT) view_->move(info_.x, view_->y());
    if (info_.y != CW_USEDEFAULT) view_->move(view_->x(), info_.y);
    // An owner disabled for this window, as a modal dialog's is: the window is its modal
    // transient (_NET_WM_STATE_MODAL). Qt blocks nothing more: the owner is not its own.
    if (info_.parent_window && !IsWindowEnabled(reinterpret_cast<HWND>(info_.parent_window)))
      view_->setWindowModality(Qt::WindowModal);
    // The engine's content is drawn as a texture, and Qt replaces a window made for plain widgets
    // when such content arrives; a native window made for textures from the start keeps its
    // handle (both the attribute and the texture child are needed).
    // (Off X11 there is no handle to keep, and a platform without OpenGL cannot compose textures.)
    view_->setAttribute(Qt::WA_NativeWindow);
    if (QtXcbConnection()) delete new QOpenGLWidget(view_);
    (void)view_->winId();
    if (info_.parent_window)
      foreignParent_ = platform::gui::SetTransientOwner(*view_, static_cast<WId>(info_.parent_window)).release();
    CorrectOwnWindowHints(view_->winId(), info_.style, info_.ex_style, owned);
    windowHandle_ = static_cast<CefWindowHandle>(view_->winId());
  }
  if (QtXcbConnection()) WakeForWindowInput();
  if (info_.style & WS_VISIBLE) view_->show();
}

bool SetWindowPos(CefWindowHandle window, CefWindowHandle insertAfter, int x, int y, int width, int height,
                  unsigned flags) {
  if (!CefCurrentlyOn(TID_UI)) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> moved = answer->get_future();
    if (!PostToUi([=] { answer->set_value(SetWindowPos(window, insertAfter, x, y, width, height, flags)); })) return false;
    try {
      return moved.get();
    } catch (const std::future_error& e) {  // the engine stopped before it ran
      BOOST_LOG_TRIVIAL(warning) << "engine: window not moved: " << e.what();
      return false;
    }
  }
  CEF_REQUIRE_UI_THREAD();
  BrowserImpl* browser = BrowserImpl::FromWindow(window);
  if (!browser) return false;
  QWidget* view = browser->view();
  if (!(flags & SWP_NOMOVE)) view->move(x, y);
  if (flags & SWP_NOSIZE) return true;
  const QSize size(std::max(width, 1), std::max(height, 1));
  if (view->minimumSize() == view->maximumSize()) {
    view->setFixedSize(size);  // a window without a sizing frame keeps a fixed size, the new one
  } else {
    view->resize(size);
  }
  return true;
}

CefWindowHandle FindBrowserWindow(CefWindowHandle parent) {
  CEF_REQUIRE_UI_THREAD();
  BrowserImpl* browser = BrowserImpl::FromParentWindow(parent);
  return browser ? browser->GetWindowHandle() : 0;
}

bool RefreshWindowSize(CefWindowHandle window) {
  CEF_REQUIRE_UI_THREAD();
  BrowserImpl* browser = BrowserImpl::FromWindow(window);
  if (!browser) return false;
  QWidget* view = browser->view();
  for (QWidget* widget : {view, view->focusProxy()}) {
    if (!widget) continue;
    QResizeEvent resized(widget->size(), widget->size());
    QCoreApplication::sendEvent(widget, &resized);
  }
  return true;
}

}  // namespace cefengine
