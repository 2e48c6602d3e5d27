/*
 * Writes and deletes the registry keys that describe a type library and its interfaces. The public
 * functions only choose between the machine-wide and the per-user root; Register and Unregister do
 * the work as a chain of steps that go on while the status is ERROR_SUCCESS. The first failed
 * write or delete therefore stops the chain and comes back as an HRESULT, and there is no
 * rollback: keys already written or deleted stay that way.
 */
#include "platform/com/type_library.h"

#include <string>

#include "platform/registry/registry.h"

namespace platform::com {
namespace {

constexpr std::u16string_view kAutomationMarshaller = u"{00020424-0000-0000-C000-000000000046}";

// Where class keys live: a root plus a prefix put before each path, so the other functions can use
// the same relative paths for both kinds of registration.
struct Classes {
  HKEY root;
  std::u16string prefix;  // ends with a backslash, or empty
};

Classes ClassesRoot(bool perUser) {
  // Per user, TypeLib\X becomes Software\Classes\TypeLib\X under HKEY_CURRENT_USER; per machine it
  // is used unchanged under HKEY_CLASSES_ROOT.
  return perUser ? Classes{HKEY_CURRENT_USER, u"Software\\Classes\\"} : Classes{HKEY_CLASSES_ROOT, u""};
}

// Register and Unregister both build the version key's name from this; if they differed,
// unregistering would miss the key.
std::u16string Version(const TypeLibrary& library) {
  const std::string v = std::to_string(library.major) + "." + std::to_string(library.minor);
  return std::u16string(v.begin(), v.end());
}

// Creates the key with any missing parents, or opens an existing one, then writes a single text
// value. A null name sets the key's default value.
LSTATUS SetString(const Classes& classes, const std::u16string& path, const char16_t* name,
                  std::u16string_view text) {
  HKEY key;
  LSTATUS status = RegCreateKeyExW(classes.root, (classes.prefix + path).c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // Copied because a string_view need not end in a zero, while REG_SZ data includes its
  // terminator: Things is stored as (6 + 1) * 2 = 14 bytes.
  const std::u16string value(text);
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status;
}

HRESULT Register(const TypeLibrary& library, std::u16string_view path, bool perUser) {
  const Classes classes = ClassesRoot(perUser);
  const std::u16string libid = GuidToRegistryString(library.libid);
  const std::u16string version = Version(library);
  const std::u16string base = u"TypeLib\\" + libid + u"\\" + version;
  // Cuts the path at its last forward slash: /opt/bin/thing gives /opt/bin, and a path without a
  // slash gives an empty folder.
  const std::size_t slash = path.rfind(u'/');
  const std::u16string_view folder = slash == std::u16string_view::npos ? u"" : path.substr(0, slash);
  LSTATUS status = SetString(classes, base, nullptr, library.name);
  if (status == ERROR_SUCCESS) status = SetString(classes, base + u"\\FLAGS", nullptr, u"0");
  if (status == ERROR_SUCCESS) status = SetString(classes, base + u"\\0\\win64", nullptr, path);
  if (status == ERROR_SUCCESS) status = SetString(classes, base + u"\\HELPDIR", nullptr, folder);
  for (const TypeLibraryInterface& i : library.interfaces) {
    const std::u16string key = u"Interface\\" + GuidToRegistryString(i.iid);
    if (status == ERROR_SUCCESS) status = SetString(classes, key, nullptr, i.name);
    if (status == ERROR_SUCCESS)
      status = SetString(classes, key + u"\\ProxyStubClsid", nullptr, kAutomationMarshaller);
    if (status == ERROR_SUCCESS)
      status = SetString(classes, key + u"\\ProxyStubClsid32", nullptr, kAutomationMarshaller);
    if (status == ERROR_SUCCESS) status = SetString(classes, key + u"\\TypeLib", nullptr, libid);
    if (status == ERROR_SUCCESS)
      status = SetString(classes, key + u"\\TypeLib", u"Version", version);
  }
  return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// A missing tree counts as deleted, so unregistering twice, or after a registration that stopped
// halfway, still succeeds.
LSTATUS DeleteTree(const Classes& classes, const std::u16string& path) {
  const LSTATUS status = RegDeleteTreeW(classes.root, (classes.prefix + path).c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

HRESULT Unregister(const TypeLibrary& library, bool perUser) {
  const Classes classes = ClassesRoot(perUser);
  const std::u16string libKey = u"TypeLib\\" + GuidToRegistryString(library.libid);
  LSTATUS status = DeleteTree(classes, libKey + u"\\" + Version(library));
  // The library's key goes too once no other version is left in it.
  HKEY key;
  if (status == ERROR_SUCCESS &&
      RegOpenKeyExW(classes.root, (classes.prefix + libKey).c_str(), 0, KEY_READ, &key) ==
          ERROR_SUCCESS) {
    char16_t name[256];
    DWORD length = 256;
    // Asks for the first sub-key. Only ERROR_NO_MORE_ITEMS counts as empty; any other result keeps
    // the key, so version 1.1 survives the removal of 1.0.
    const bool empty = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) ==
                       ERROR_NO_MORE_ITEMS;
    RegCloseKey(key);
    if (empty) status = DeleteTree(classes, libKey);
  }
  for (const TypeLibraryInterface& i : library.interfaces) {
    if (status == ERROR_SUCCESS)
      status = DeleteTree(classes, u"Interface\\" + GuidToRegistryString(i.iid));
  }
  return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

}  // namespace

HRESULT RegisterTypeLib(const TypeLibrary& library, std::u16string_view path) {
  return Register(library, path, false);
}
HRESULT RegisterTypeLibForUser(const TypeLibrary& library, std::u16string_view path) {
  return Register(library, path, true);
}
HRESULT UnRegisterTypeLib(const TypeLibrary& library) { return Unregister(library, false); }
HRESULT UnRegisterTypeLibForUser(const TypeLibrary& library) { return Unregister(library, true); }

}  // namespace platform::com
