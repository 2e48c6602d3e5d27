#include "cefsetup/base_browser_process_app_delegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brimlowutils/testing/log_capture.h"

namespace cefsetup {
namespace {

using bootstrap::BrowserProcessOptions;
using bootstrap::ProxyOverride;
using brimlowutils::testing::LogCapture;
using brimlowutils::testing::LogRecord;

std::vector<std::string> SwitchesFor(const BrowserProcessOptions& options) {
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->SetProgram("panehost");
  BaseBrowserProcessAppDelegate(options).OnBeforeCommandLineProcessing("", commandLine);
  std::vector<CefString> argv;
  commandLine->GetArgv(argv);
  std::vector<std::string> switches;
  for (std::size_t i = 1; i < argv.size(); ++i) switches.push_back(argv[i].ToString());
  return switches;
}

BrowserProcessOptions Everything(ProxyOverride proxy) {
  BrowserProcessOptions o;
  o.allowFileAccess = o.disableGpu = o.disableGpuShaderDiskCache = o.disableExtensions = true;
  o.forceRendererAccessibility = o.autoplayWithoutUserGesture = true;
  o.ignoreCertificateErrors = o.disableUserAgentClientHint = true;
  o.proxy = std::move(proxy);
  return o;
}

TEST(BaseBrowserProcessAppDelegateTest, AppendsTheSwitchesOfEachOptionInOrder) {
  const std::vector<std::string> allButProxy = {
      "--allow-file-access-from-files", "--allow-universal-access-from-files", "--disable-gpu",
      "--disable-gpu-compositing", "--disable-gpu-shader-disk-cache", "--disable-extensions",
      "--force-renderer-accessibility", "--autoplay-policy=no-user-gesture-required",
      "--ignore-certificate-errors", "--disable-features=UserAgentClientHint"};
  const auto with = [&](std::string first) {
    std::vector<std::string> v{std::move(first)};
    v.insert(v.end(), allButProxy.begin(), allButProxy.end());
    return v;
  };
  BrowserProcessOptions defaults;  // what the program's contexts start from
  defaults.allowFileAccess = defaults.disableExtensions = defaults.autoplayWithoutUserGesture = true;
  defaults.forceRendererAccessibility = true;
  BrowserProcessOptions gpuOnly;
  gpuOnly.disableGpu = true;
  struct Case {
    BrowserProcessOptions options;
    std::vector<std::string> switches;
    std::vector<LogRecord> log;
  };
  const auto info = boost::log::trivial::info;
  const Case cases[] = {
      {BrowserProcessOptions{}, {}, {}},
      {gpuOnly, {"--disable-gpu", "--disable-gpu-compositing"}, {}},
      {defaults,
       {"--allow-file-access-from-files", "--allow-universal-access-from-files", "--disable-extensions",
        "--force-renderer-accessibility", "--autoplay-policy=no-user-gesture-required"},
       {}},
      {Everything({ProxyOverride::Default{}}), allButProxy, {}},
      {Everything({ProxyOverride::NoProxy{}}), with("--no-proxy-server"),
       {{info, "CEF: user requested --no-proxy-server option"}}},
      {Everything({ProxyOverride::WinHttp{}}), with("--winhttp-proxy-resolver"),
       {{info, "CEF: user requested --winhttp-proxy-resolver option"}}},
      {Everything({ProxyOverride::AutoDetect{}}), with("--proxy-auto-detect"),
       {{info, "CEF: user requested --proxy-auto-detect option"}}},
      {Everything({ProxyOverride::Server{u"h:1"}}), with("--proxy-server=h:1"),
       {{info, "CEF: user requested --proxy-server=h:1"}}},
      {Everything({ProxyOverride::PacUrl{u"http://x/p.pac"}}), with("--proxy-pac-url=http://x/p.pac"),
       {{info, "CEF: user requested --proxy-pac-url=http://x/p.pac"}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    LogCapture log;
    EXPECT_EQ(SwitchesFor(cases[i].options), cases[i].switches);
    EXPECT_EQ(log.Records(), cases[i].log);
  }
}

}  // namespace
}  // namespace cefsetup
