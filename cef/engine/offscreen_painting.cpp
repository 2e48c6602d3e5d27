// Frames of a windowless browser: its view is rendered off screen, grabbed when it changed and
// handed to the render handler as BGRA pixels. TID_UI only.
#include <cstring>
#include <vector>

#include <QWebEngineView>

#include "cef/engine/browser_impl.h"
#include "cef/engine/cef_helpers.h"

namespace cefengine {

void BrowserImpl::ContentChanged() {
  CEF_REQUIRE_UI_THREAD();
  if (!grabbing_) dirty_ = true;
}

void BrowserImpl::Paint(bool force) {
  CEF_REQUIRE_UI_THREAD();
  const auto h = Handler(&CefClient::GetRenderHandler);
  if (!h || !view_ || !IsWindowRenderingDisabled()) return;
  CefRect rect;
  h->GetViewRect(this, rect);
  const QSize wanted(std::max(rect.width, 1), std::max(rect.height, 1));
  if (view_->size() != wanted) {
    view_->resize(wanted);
    dirty_ = true;
  }
  if (!force && !dirty_) return;
  dirty_ = false;
  grabbing_ = true;
  const QImage frame = view_->grab().toImage().convertToFormat(QImage::Format_ARGB32);  // B, G, R, A in memory
  grabbing_ = false;
  if (frame.isNull()) return;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(frame.width()) * static_cast<std::size_t>(frame.height()));
  for (int y = 0; y < frame.height(); ++y) {
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width()), frame.constScanLine(y),
                static_cast<std::size_t>(frame.width()) * 4);
  }
  h->OnPaint(this, PET_VIEW, {CefRect{0, 0, frame.width(), frame.height()}}, pixels.data(), frame.width(), frame.height());
}

}  // namespace cefengine
