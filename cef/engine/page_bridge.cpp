#include "cef/engine/page_bridge.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <boost/log/trivial.hpp>

#include "cef/engine/browser_impl.h"
#include "cef/engine/cef_helpers.h"

namespace cefengine {
namespace {

// Qt's channel client followed by our bridge, both resources of this library.
QString PageScriptSource() {
  static const QString source = [] {
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QFile bridge(QStringLiteral(":/cef/engine/js/page_bridge.js"));
    if (!channel.open(QIODevice::ReadOnly) || !bridge.open(QIODevice::ReadOnly)) {
      BOOST_LOG_TRIVIAL(error) << "engine: the page-side script is missing";
      return QString();
    }
    return QString::fromUtf8(channel.readAll()) + QStringLiteral("\n") + QString::fromUtf8(bridge.readAll());
  }();
  return source;
}

}  // namespace

void Bridge::fromPage(int route, const QString& json) {
  CEF_REQUIRE_UI_THREAD();
  if (browser_) browser_->ReceiveFromPage(route, json);
}

void Bridge::frameAttached(int route, int parentRoute, const QString& name, const QString& url) {
  CEF_REQUIRE_UI_THREAD();
  if (browser_) browser_->FrameAttached(route, parentRoute, name, url);
}

void Bridge::frameDetached(int route) {
  CEF_REQUIRE_UI_THREAD();
  if (browser_) browser_->FrameDetached(route);
}

void Bridge::windowOpening(const QString& url, const QString& name, const QString& features) {
  CEF_REQUIRE_UI_THREAD();
  if (browser_) browser_->WindowOpening(url, name, features);
}

Bridge* InstallPageBridge(QWebEnginePage& page, BrowserImpl* browser) {
  CEF_REQUIRE_UI_THREAD();
  QWebEngineScript script;
  script.setName(QStringLiteral("cef-page-bridge"));
  script.setSourceCode(PageScriptSource());
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  page.scripts().insert(script);
  auto* channel = new QWebChannel(&page);
  auto* bridge = new Bridge(browser);
  bridge->setParent(&page);
  channel->registerObject(QStringLiteral("cefBridge"), bridge);
  page.setWebChannel(channel);
  return bridge;
}

}  // namespace cefengine
