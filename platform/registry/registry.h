#pragma once
// The registry store: Win32-shaped calls over one text file per hive (REGEDIT4 export syntax).
//
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/brimlow-registry/user.reg
//   HKEY_LOCAL_MACHINE  /etc/brimlow-registry/machine.reg
//   HKEY_CLASSES_ROOT   HKCU\Software\Classes merged over HKLM\Software\Classes
// Through HKEY_CLASSES_ROOT, values are written and keys deleted in the user's copy of a key when
// there is one, else in the machine's; new keys are made under the machine's classes, as on
// Windows. BRIMLOW_REGISTRY_DIR moves both files into one folder (user.reg, machine.reg).
// Every call returns a Win32 error code (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA,
// ERROR_ACCESS_DENIED, ERROR_BADDB, ...).
// Writes lock the hive file, re-read it, change it and replace it atomically, so writers in
// several processes lose nothing. Calls may come from any thread.

#include <cstddef>
#include <cstdint>

#include "platform/event.h"
#include "platform/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using LSTATUS = LONG;
using REGSAM = DWORD;
using BYTE = std::uint8_t;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x1;
constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;
constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x4;
constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x8;

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t* keyClass,
                        DWORD options, REGSAM access, void* security, HKEY* result,
                        DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);
// `data` null asks only for the size; a buffer too small gives ERROR_MORE_DATA and the size needed.
LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* dataSize);
LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegDeleteValueW(HKEY key, const char16_t* name);
// Deletes a key that has no sub-keys.
LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subKey);
// Deletes a key with all its sub-keys and values; a null `subKey` empties `key` itself. A whole
// hive (a root with no sub-key) is refused with ERROR_ACCESS_DENIED.
LSTATUS RegDeleteTreeW(HKEY key, const char16_t* subKey);
LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved,
                      DWORD* type, BYTE* data, DWORD* dataSize);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved,
                      char16_t* keyClass, DWORD* classLength, void* lastWriteTime);
// Signals `event` once when the key's hive file changes; `asynchronous` must be TRUE.
LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event,
                                BOOL asynchronous);
