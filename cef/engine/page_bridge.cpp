#include "cef/engine/page_bridge.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <boost/log/trivial.hpp>

#include "cef/engine/browser_impl.h"
#include "cef/engine/cef_helpers.h"
#include "cef/engine/engine_internal.h"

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

void Bridge::setInbox(const QString& message) {
  CEF_REQUIRE_UI_THREAD();
  const qsizetype colon = message.indexOf(QLatin1Char(':'));
  bool ok = false;
  const int route = message.left(colon).toInt(&ok);
  if (!ok || colon < 0) {
    BOOST_LOG_TRIVIAL(warning) << "engine: a malformed message from the page";
    return;
  }
  if (browser_) browser_->ReceiveFromPage(route, message.mid(colon + 1));
}

int Bridge::frameAttached(int route, int parentRoute, const QString& name, const QString& url) {
  CEF_REQUIRE_UI_THREAD();
  if (browser_) browser_->FrameAttached(route, parentRoute, name, url);
  if (++contextIds_ == 0) ++contextIds_;
  return static_cast<int>(contextIds_);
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
  // One function around the whole: the bridge and the channel stay its variables, out of the page's reach.
  script.setSourceCode(QStringLiteral("(function () {\nlet __cefBridge;\n") + PageScriptSource() + ExtensionsSource() +
                       QStringLiteral("\n})();\n"));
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
