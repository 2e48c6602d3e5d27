#pragma once
// The shell's per-user folders, over the XDG base directories:
//   CSIDL_APPDATA        $XDG_CONFIG_HOME, else ~/.config
//   CSIDL_LOCAL_APPDATA  $XDG_STATE_HOME, else ~/.local/state
// A variable that is empty or holds a relative path counts as unset. The folder is not created.
// Safe from any thread.

#include <string>

#include "platform/types.h"

constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// E_INVALIDARG for other CSIDLs; E_FAIL when the home folder is unknown.
HRESULT SHGetFolderPathW(int csidl, DWORD flags, std::u16string* path);
