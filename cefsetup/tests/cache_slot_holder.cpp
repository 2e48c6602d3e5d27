// A process that makes an engine context and fills its options as the engine's start does, then
// holds them until its standard input closes. Usage: cache_slot_holder <cache name> | --in-memory
// Prints "root=<cache path>", "lock=<held lock file>", "switches=<browser switches>", "ready".
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cefsetup/base_browser_process_app_delegate.h"
#include "cefsetup/bootstrap/hybrid_app_cef_context.h"
#include "platform/text_conversion.h"

namespace {

using namespace cefsetup::bootstrap;

// The lock file this process holds open, found among its descriptors.
std::string HeldLockFile() {
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (!error && target.ends_with(".lock")) return target;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string name = argv[1];
  auto context = name == "--in-memory"
                     ? std::make_unique<HybridAppCefContext>(ProxyOverride{})
                     : std::make_unique<HybridAppCefContext>(platform::Utf8ToUtf16(name), ProxyOverride{});
  const CefInitOptions options = context->GetCefInitOptions();
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  cefsetup::BaseBrowserProcessAppDelegate(context->GetBrowserProcessOptions())
      .OnBeforeCommandLineProcessing("", commandLine);
  std::cout << "root=" << platform::Utf16ToUtf8(options.cachePath.value_or(u"")) << "\n"
            << "lock=" << HeldLockFile() << "\n"
            << "switches=" << commandLine->GetCommandLineString().ToString() << "\n"
            << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
