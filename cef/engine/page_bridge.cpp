#include "cef/engine/page_bridge.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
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

QString ResourceText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    BOOST_LOG_TRIVIAL(error) << "engine: the page-side script " << path.toStdString() << " is missing";
    return QString();
  }
  return QString::fromUtf8(file.readAll());
}

// The page-side script (js/page_bridge.js) in one of its two worlds, inside a function of its own
// whose variables the page cannot read. The engine's half gets Qt's channel client and the page's
// secret; the page's half the extensions.
QWebEngineScript PageSideScript(bool engineWorld, const QString& secret) {
  static const QString channel = ResourceText(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  static const QString bridge = ResourceText(QStringLiteral(":/cef/engine/js/page_bridge.js"));
  QString source = QStringLiteral("(function () {\nconst __cefMessageLimit = %1;\n").arg(kCefMaxMessageChars);
  if (engineWorld) {
    source += QStringLiteral("const __cefWorld = 'engine', __cefSecret = '%1';\n").arg(secret) + channel + bridge;
  } else {
    source += QStringLiteral("const __cefWorld = 'page';\nlet __cefBridge;\n") + bridge + ExtensionsSource();
  }
  source += QStringLiteral("\n})();\n");
  QWebEngineScript script;
  script.setName(engineWorld ? QStringLiteral("cef-engine-side") : QStringLiteral("cef-page-side"));
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(engineWorld ? QWebEngineScript::ApplicationWorld : QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  return script;
}

}  // namespace

void Bridge::setInbox(const QString& message) {
  CEF_REQUIRE_UI_THREAD();
  // "route:" and the message; the page's script keeps within the limit, so only a page that went
  // around it gets here.
  if (static_cast<std::size_t>(message.size()) > kCefMaxMessageChars + 12) {
    BOOST_LOG_TRIVIAL(warning) << "engine: a message from the page above the limit of " << kCefMaxMessageChars
                               << " characters was dropped";
    return;
  }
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
  // Known to the engine's halves of this page's frames only: a frame's claim to the relay carries it.
  const quint64 secret[2] = {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
  const QString secretText = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(secret), sizeof secret).toHex());
  page.scripts().insert(PageSideScript(true, secretText));
  page.scripts().insert(PageSideScript(false, {}));
  auto* channel = new QWebChannel(&page);
  auto* bridge = new Bridge(browser);
  bridge->setParent(&page);
  channel->registerObject(QStringLiteral("cefBridge"), bridge);
  page.setWebChannel(channel, QWebEngineScript::ApplicationWorld);
  return bridge;
}

}  // namespace cefengine
