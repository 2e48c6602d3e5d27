#pragma once
// GetTempPathW: the per-user temporary folder, with a trailing '/':
//   $TMPDIR when set to an absolute path, else $XDG_RUNTIME_DIR, else /tmp/brimlow-<uid>, which is
//   made with mode 0700 when missing and used only when it is a folder of this user that no one else
//   may enter (a folder someone else made there first could be read by them).
// Safe from any thread.

#include <string>

#include "platform/types.h"

// The length of the path in code units; 0 when there is no usable folder.
DWORD GetTempPathW(std::u16string* path);
