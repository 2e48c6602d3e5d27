/*
 * Works out the engine's file locations from the real program path and its profile location from
 * the user's config folder. ForModule passes the running program to ForExecutable, which derives
 * every path and takes the profile base from AppDataFolder.
 */
#include "cefsetup/bootstrap/cef_install_paths.h"

#include <exception>

#include "brimlowutils/error/exception_description.h"
#include "brimlowutils/error/shell_folder_path.h"
#include "platform/product_version.h"
#include "platform/shell_folders.h"

namespace cefsetup::bootstrap {
namespace {

// The user's config folder, made when missing; empty when there is none.
std::filesystem::path AppDataFolder() {
  try {
    std::filesystem::path folder(brimlowutils::GetShellFolderPath(CSIDL_APPDATA));
    std::error_code ignored;  // a folder that cannot be made fails later, where it is written
    std::filesystem::create_directories(folder, ignored);
    return folder;
  } catch (...) {
    // A failed lookup is logged and not passed on, so the install paths are still delivered.
    brimlowutils::LogException("engine profile folder", std::current_exception());
    return {};
  }
}

}  // namespace

CefInstallPaths CefInstallPaths::ForModule(void*) { return ForExecutable("/proc/self/exe"); }

CefInstallPaths CefInstallPaths::ForExecutable(const std::filesystem::path& executable) {
  // Resolving links lets a start through a link find the files beside the real program; a missing
  // program throws. For /opt/app/bin/tool, exeDir is /opt/app/bin and resources is
  // /opt/app/res/cef.
  const std::filesystem::path exeDir = std::filesystem::canonical(executable).parent_path();
  const std::filesystem::path resources = exeDir.parent_path() / "res" / "cef";
  const std::filesystem::path profile =
      AppDataFolder() / "Brimlow Solutions" / std::filesystem::path(platform::ProductNameAndMajorVersion());
  return {
      .exeDir = exeDir.u16string(),
      .installRoot = exeDir.parent_path().u16string(),
      .resourcesDir = resources.u16string(),
      .localesDir = (resources / "locales").u16string(),
      .subprocessExe = (exeDir / "CefSecondaryProcess").u16string(),
      .profileDir = profile.u16string(),
      .userDataDir = (profile / "CEF User Data").u16string(),
  };
}

}  // namespace cefsetup::bootstrap
