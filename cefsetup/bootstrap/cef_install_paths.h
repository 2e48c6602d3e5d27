#pragma once
// Where the engine's files are, from the program's location, and where its user data goes:
//   exeDir         the canonical folder of the program
//   installRoot    its parent
//   resourcesDir   installRoot/res/cef
//   localesDir     resourcesDir/locales
//   subprocessExe  exeDir/CefSecondaryProcess
//   profileDir     <config folder>/Brimlow Solutions/<product> (relative when there is no config folder)
//   userDataDir    profileDir/CEF User Data
// Nothing is checked for existence. Any thread.

#include <filesystem>
#include <string>

namespace cefsetup::bootstrap {

struct CefInstallPaths {
  std::u16string exeDir;
  std::u16string installRoot;
  std::u16string resourcesDir;
  std::u16string localesDir;
  std::u16string subprocessExe;
  std::u16string profileDir;
  std::u16string userDataDir;

  // For the running program (/proc/self/exe); module is the program's, whatever is passed.
  static CefInstallPaths ForModule(void* module);
  // For a program at that path.
  static CefInstallPaths ForExecutable(const std::filesystem::path& executable);
};

}  // namespace cefsetup::bootstrap
