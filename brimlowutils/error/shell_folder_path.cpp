/*
 * Asks the system for a shell folder's current path and reports a failed HRESULT through
 * ThrowHResult with the csidl number.
 */
#include "brimlowutils/error/shell_folder_path.h"

#include "brimlowutils/error/hresult_error.h"
#include "platform/shell_folders.h"

namespace brimlowutils {

std::u16string GetShellFolderPath(int csidl) {
  std::u16string path;
  if (const HRESULT hr = SHGetFolderPathW(csidl, SHGFP_TYPE_CURRENT, &path); FAILED(hr)) {
    ThrowHResult(hr, "cannot get shell path " + std::to_string(csidl));
  }
  return path;
}

}  // namespace brimlowutils
