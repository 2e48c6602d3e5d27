/*
 * Checks how the proxy override is chosen: first the parsing of a tweak text on its own, then the
 * precedence between a stored proxy type and that text. The parsing cases compare the log as well
 * as the result, since a rejected text and an empty one both give the default. The precedence
 * cases write both sources into a scratch registry and load them from there before resolving.
 */
#include "cefsetup/bootstrap/proxy_resolution.h"

#include <gtest/gtest.h>

#include "brimlowutils/testing/log_capture.h"
#include "platform/testing/temp_registry.h"

namespace cefsetup::bootstrap {
namespace {

using brimlowutils::testing::LogCapture;
using brimlowutils::testing::LogRecord;
using platform::testing::TempRegistry;
using platform::testing::Text;

TEST(ProxyResolutionTest, TweakTextsAreExactAndCaseSensitive) {
  struct Case {
    std::u16string_view value;
    ProxyOverride expected;
    bool warned;
  };
  const Case cases[] = {
      {u"", {ProxyOverride::Default{}}, false},
      {u"none", {ProxyOverride::NoProxy{}}, false},
      {u"auto", {ProxyOverride::AutoDetect{}}, false},
      {u"winhttp", {ProxyOverride::WinHttp{}}, false},
      {u"server=h:1", {ProxyOverride::Server{u"h:1"}}, false},
      {u"pac=u", {ProxyOverride::PacUrl{u"u"}}, false},
      {u"server=", {ProxyOverride::Default{}}, true},
      {u"pac=", {ProxyOverride::Default{}}, true},
      {u"Server=x", {ProxyOverride::Default{}}, true},
      {u"None", {ProxyOverride::Default{}}, true},
      {u" auto", {ProxyOverride::Default{}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value.begin(), c.value.end()));
    LogCapture log;
    EXPECT_EQ(ParseProxyTweak(c.value), c.expected);
    const std::vector<LogRecord> warning = {
        {boost::log::trivial::warning, "CEF: wrong proxy string " + std::string(c.value.begin(), c.value.end())}};
    // The whole record list is compared, so an extra record fails a case just as a missing warning
    // does.
    EXPECT_EQ(log.Records(), c.warned ? warning : std::vector<LogRecord>{});
  }
}

// The real storage and tweaks over a scratch registry.
class StoredProxyTest : public ::testing::Test {
 protected:
  // Host and port are saved whatever the type, so a result without them shows that the type, not
  // an empty host, decided the outcome. The tweak has to be in the registry before Load runs.
  ProxyOverride Resolve(std::int32_t storedType, std::u16string_view tweak) {
    apputils::ProxySettingsStorage storage(u"Software\\Brimlow Solutions\\Common\\Net", "resolution test");
    apputils::ProxySettings stored;
    stored.host = u"proxy.example";
    stored.port = 8080;
    stored.type = storedType;
    storage.Save(stored);
    registry_.Set(HKEY_LOCAL_MACHINE, u"Software\\Brimlow Solutions", u"BLCEFProxy", REG_SZ, Text(tweak));
    productconfig::UserTweaks tweaks;
    tweaks.Load();
    return ResolveProxyOverride(storage, tweaks);
  }
  TempRegistry registry_;
};

TEST_F(StoredProxyTest, StoredNoProxyOrServerWinOverTheTweak) {
  EXPECT_EQ(Resolve(1, u"server=tweak:1"), ProxyOverride{ProxyOverride::NoProxy{}});
  // Type 2 joins the saved host and port, so proxy.example and 8080 become proxy.example:8080.
  EXPECT_EQ(Resolve(2, u"none"), ProxyOverride{ProxyOverride::Server{u"proxy.example:8080"}});
  EXPECT_EQ(Resolve(2, u"bogus"), ProxyOverride{ProxyOverride::Server{u"proxy.example:8080"}});
}

TEST_F(StoredProxyTest, OtherStoredTypesLeaveItToTheTweak) {
  EXPECT_EQ(Resolve(0, u"server=tweak:1"), ProxyOverride{ProxyOverride::Server{u"tweak:1"}});
  EXPECT_EQ(Resolve(3, u"auto"), ProxyOverride{ProxyOverride::AutoDetect{}});
  // With type 0 and an empty tweak neither source decides, and the saved host stays unused.
  EXPECT_EQ(Resolve(0, u""), ProxyOverride{ProxyOverride::Default{}});
}

}  // namespace
}  // namespace cefsetup::bootstrap
