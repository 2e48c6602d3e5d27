#pragma once
// What the browser process's command line should carry; BaseBrowserProcessAppDelegate turns it
// into switches. Plain records: any thread.

#include <string>
#include <variant>

namespace cefsetup::bootstrap {

// The proxy choice; the alternative's index is its kind (0 to 5).
struct ProxyOverride {
  struct Default {  // 0: the engine's own proxy handling
    friend bool operator==(const Default&, const Default&) = default;
  };
  struct NoProxy {  // 1
    friend bool operator==(const NoProxy&, const NoProxy&) = default;
  };
  struct WinHttp {  // 2: the system resolver (no effect in this engine)
    friend bool operator==(const WinHttp&, const WinHttp&) = default;
  };
  struct AutoDetect {  // 3
    friend bool operator==(const AutoDetect&, const AutoDetect&) = default;
  };
  struct Server {        // 4: host:port or a proxy rule text
    std::u16string value;
    friend bool operator==(const Server&, const Server&) = default;
  };
  struct PacUrl {  // 5
    std::u16string value;
    friend bool operator==(const PacUrl&, const PacUrl&) = default;
  };
  using Kind = std::variant<Default, NoProxy, WinHttp, AutoDetect, Server, PacUrl>;

  Kind kind;

  std::size_t Index() const { return kind.index(); }
  friend bool operator==(const ProxyOverride&, const ProxyOverride&) = default;
};

struct BrowserProcessOptions {
  bool allowFileAccess = false;
  bool disableGpu = false;
  bool disableGpuShaderDiskCache = false;
  bool disableExtensions = false;
  bool forceRendererAccessibility = false;
  bool autoplayWithoutUserGesture = false;
  ProxyOverride proxy;
  bool ignoreCertificateErrors = false;
  bool disableUserAgentClientHint = false;
};

}  // namespace cefsetup::bootstrap
