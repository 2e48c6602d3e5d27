#pragma once
// Registry scripts in the ATL registrar's syntax:
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove %CLSID% = s 'Thing class'
//       {
//         LocalServer32 = s '%MODULE%'
//         {
//           val ServerExecutable = s '%MODULE_RAW%'
//         }
//       }
//     }
//   }
//
// Roots: HKCR, HKCU, HKLM (or their HKEY_ names). A key may carry a default value and a block of
// sub-keys and `val name = ...` values; values are `s 'text'` (REG_SZ) or `d number` (REG_DWORD,
// decimal or 0x hex). Names and texts may be quoted with single quotes ('' is a quote).
// %KEY% is replaced by the text added for KEY, matched without regard to case; %% is a percent
// sign; an unknown key fails the script.
//
// Registering creates the keys and sets the values; ForceRemove first deletes the key with
// everything below it. Removing deletes every key not marked NoRemove with everything below it,
// and the values named in blocks of NoRemove keys; a key that is not there is skipped.
// Failures: DISP_E_EXCEPTION for a script that does not parse, the registry's error as an
// HRESULT otherwise; what was done before stays done.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace platform::com {

class Registrar {
 public:
  HRESULT AddReplacement(std::u16string_view key, std::u16string_view item);
  void ClearReplacements() { replacements_.clear(); }

  // With `perUser`, HKCR means HKCU\Software\Classes.
  HRESULT ResourceRegister(std::u16string_view script, bool perUser) {
    return Run(script, true, perUser);
  }
  HRESULT ResourceUnregister(std::u16string_view script, bool perUser) {
    return Run(script, false, perUser);
  }

 private:
  HRESULT Run(std::u16string_view script, bool doRegister, bool perUser);

  std::vector<std::pair<std::u16string, std::u16string>> replacements_;
};

}  // namespace platform::com
