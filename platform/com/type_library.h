#pragma once
// Type library registration: the TypeLib and Interface keys under HKCR (per machine) or
// HKCU\Software\Classes (per user) that tell a system which library describes which interfaces.
//
//   TypeLib\{LIBID}\<major>.<minor>            = <name>
//   TypeLib\{LIBID}\<major>.<minor>\FLAGS      = 0
//   TypeLib\{LIBID}\<major>.<minor>\0\win64    = <path>
//   TypeLib\{LIBID}\<major>.<minor>\HELPDIR    = <folder of path>
//   Interface\{IID}                            = <interface name>
//   Interface\{IID}\ProxyStubClsid, ProxyStubClsid32 = the automation marshaller's CLSID
//   Interface\{IID}\TypeLib                    = {LIBID}, Version = <major>.<minor>
// Unregistering removes the version key (the LIBID key too once empty) and the Interface keys.

#include <span>
#include <string_view>

#include "platform/guid.h"
#include "platform/types.h"

namespace platform::com {

struct TypeLibraryInterface {
  const char16_t* name;
  IID iid;
};

struct TypeLibrary {
  const char16_t* name;
  GUID libid;
  unsigned short major;
  unsigned short minor;
  std::span<const TypeLibraryInterface> interfaces;
};

HRESULT RegisterTypeLib(const TypeLibrary& library, std::u16string_view path);
HRESULT RegisterTypeLibForUser(const TypeLibrary& library, std::u16string_view path);
HRESULT UnRegisterTypeLib(const TypeLibrary& library);
HRESULT UnRegisterTypeLibForUser(const TypeLibrary& library);

}  // namespace platform::com
