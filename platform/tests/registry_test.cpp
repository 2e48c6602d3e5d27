/*
 * Drives the registry calls and the event calls from outside and compares what they return with
 * what ends up in the hive files. Each RegistryTest works in its own temporary folder, where
 * user.reg and machine.reg back the two main roots; the fixture's helpers collect the handles they
 * open and close them at the end. Some tests write a hive by hand and read it through the calls,
 * others go the opposite way. The later ones start a separate writer program to check locking,
 * freshness of reads and change notification between processes. The last test covers events alone.
 */
#include "platform/registry/registry.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/event.h"
#include "platform/testing/temp_registry.h"

// POSIX leaves the declaration of environ to the program; Spawn hands it on to the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Adds no terminator, so "ab" gives 61 00 62 00. Callers that want a NUL put it into the text
// themselves, as the REG_MULTI_SZ case does.
std::vector<BYTE> Bytes(std::u16string_view text) {
  std::vector<BYTE> bytes;
  for (const char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

using platform::testing::Text;

// A file that cannot be opened gives an empty string, not an error, so comparing with non-empty
// text also proves that the file exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole content. The temporary stream is closed at the end of the statement, so the
// next registry call finds the complete text.
void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every test gets its own hive folder.
class RegistryTest : public ::testing::Test {
 protected:
  // GoogleTest also runs this after a failed ASSERT has ended the test body, and before the
  // members are destroyed, so the handles are closed while the temporary registry still exists.
  void TearDown() override {
    for (HKEY key : open_) RegCloseKey(key);
  }

  // Missing parents in the path are created as well. A failure is recorded with EXPECT, since
  // ASSERT cannot be used in a function that returns a value, and the caller then goes on with
  // whatever handle it got. The fixture closes the key, so tests must not do so.
  HKEY Create(HKEY root, const char16_t* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr));
    open_.push_back(key);
    return key;
  }

  // Read access is the default, so a test that writes through the key has to ask for it.
  HKEY Open(HKEY root, const char16_t* path, REGSAM access = KEY_READ) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(root, path, 0, access, &key));
    open_.push_back(key);
    return key;
  }

  // A failed ASSERT here leaves only this helper; the calling test continues.
  static void Set(HKEY key, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())));
  }

  // The value's bytes, read with a buffer of exactly the size asked for first.
  static std::vector<BYTE> Get(HKEY key, const char16_t* name, DWORD* type = nullptr) {
    // The first call has no buffer and must overwrite the size. If it did not, the vector would
    // get 0xDEAD, that is 57005, bytes and the size check after the second call would fail for
    // shorter data.
    DWORD size = 0xDEAD;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, name, nullptr, type, nullptr, &size));
    std::vector<BYTE> data(size);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, name, nullptr, type, data.data(), &size));
    EXPECT_EQ(data.size(), size);
    return data;
  }

  // Asks for index 0, 1, 2 and so on until the call reports the end, so the result keeps the order
  // of the enumeration.
  static std::vector<std::u16string> SubKeys(HKEY key) {
    std::vector<std::u16string> names;
    char16_t name[256];
    for (DWORD i = 0;; ++i) {
      // Set again on every pass, because the call replaces the buffer size with the length of the
      // name. 256 has room for a name of 255 characters and its NUL.
      DWORD length = 256;
      const LSTATUS status = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) return names;
      EXPECT_EQ(ERROR_SUCCESS, status);
      // An error that repeats for every index would otherwise keep the loop from ending.
      if (status != ERROR_SUCCESS) return names;
      names.emplace_back(name, length);
    }
  }

  // Must stay declared before dir_, which is initialised from it; members are constructed in the
  // order of declaration.
  platform::testing::TempRegistry registry_;
  const fs::path dir_ = registry_.registry_dir();
  std::vector<HKEY> open_;
};

TEST_F(RegistryTest, EveryValueTypeSurvivesTheFile) {
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
    const char* written;  // how the line reads in the file
  };
  std::vector<BYTE> longBinary;
  // The cast keeps the low eight bits: i = 37 gives 259, stored as 3.
  for (int i = 0; i < 100; ++i) longBinary.push_back(static_cast<BYTE>(i * 7));
  // The cases fix which form a value takes. Quotes need data that ends in a NUL and has no line
  // break; without that a string becomes hex(1). The dword form needs four bytes, read low byte
  // first, so 2a 00 00 80 is 8000002a, while two bytes become hex(4). The number in brackets is
  // the type in hexadecimal, hence b for REG_QWORD, which is 11. A null name is the default value,
  // written as @.
  const Case cases[] = {
      {u"Text", REG_SZ, Text(u"C:\\Program Files\\\"q\" \u00e9\u4e2d\U0001F600"),
       "\"Text\"=\"C:\\\\Program Files\\\\\\\"q\\\" \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"\n"},
      {nullptr, REG_SZ, Text(u"default"), "@=\"default\"\n"},
      {u"Empty", REG_SZ, Text(u""), "\"Empty\"=\"\"\n"},
      {u"No NUL", REG_SZ, Bytes(u"ab"), "\"No NUL\"=hex(1):61,00,62,00\n"},
      {u"Two lines", REG_SZ, Text(u"a\r\nb"), "\"Two lines\"=hex(1):61,00,0d,00,0a,00,62,00,00,00\n"},
      {u"Expand", REG_EXPAND_SZ, Text(u"%TMP%"), "\"Expand\"=hex(2):25,00,54,00,4d,00,50,00,25,00,00,00\n"},
      {u"Multi", REG_MULTI_SZ, Bytes(std::u16string(u"a\0b\0\0", 5)), "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"},
      {u"Number", REG_DWORD, {0x2a, 0, 0, 0x80}, "\"Number\"=dword:8000002a\n"},
      {u"Short number", REG_DWORD, {1, 2}, "\"Short number\"=hex(4):01,02\n"},
      {u"Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, "\"Big\"=hex(b):01,02,03,04,05,06,07,08\n"},
      {u"Bytes", REG_BINARY, longBinary, "\"Bytes\"=hex:00,07,0e,15,1c,23,2a,31,38,3f,46,4d,54,5b,62,69,70,77,7e,85,8c,93,\\\n  9a,"},
      {u"Nothing", REG_BINARY, {}, "\"Nothing\"=hex:\n"},
      {u"None", REG_NONE, {0xff}, "\"None\"=hex(0):ff\n"},
      {u"Odd type", 0x12345, {0}, "\"Odd type\"=hex(12345):00\n"},
  };
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Round Trip");
  for (const auto& c : cases) Set(key, c.name, c.type, c.data);

  const std::string file = ReadFile(dir_ / "user.reg");
  EXPECT_TRUE(file.starts_with("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n\n"
                              "[HKEY_CURRENT_USER\\Software\\Round Trip]\n"))
      << file;
  std::istringstream lines(file);
  // The long binary value shows the wrapping. Its first line has 12 characters up to the colon, 22
  // bytes of three characters each and a backslash, 79 in total; one more byte would make 82.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_NE(file.find(c.written), std::string::npos) << file;
    // REG_NONE is 0, so starting from a number that no case uses shows that the call really stored
    // the type.
    DWORD type = 0xDEAD;
    EXPECT_EQ(c.data, Get(key, c.name, &type));
    EXPECT_EQ(c.type, type);
  }
}

TEST_F(RegistryTest, ReadsFilesWrittenByHand) {
  // Covers what an editor may leave behind: a byte order mark, CRLF, a comment, spaces around the
  // equals sign and a wrapped hex value. Removing the absent key Gone must be accepted. The second
  // section names the same key in another case, so it adds to the first one, and its last line
  // removes the Name set there.
  WriteFile(dir_ / "user.reg",
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
            "; written by support\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Hand\\Deep]\r\n"
            "\"Name\" = \"x\"\r\n"
            "\"Wrapped\"=hex:01,02,\\\r\n"
            "  03,04\r\n"
            "@=dword:ff\r\n"
            "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"
            "[hkey_current_user\\software\\hand\\deep]\r\n"
            "\"Later\"=\"y\"\r\n"
            "\"Name\"=-\r\n");
  HKEY key = Open(HKEY_CURRENT_USER, u"SOFTWARE\\HAND\\DEEP");
  EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4}), Get(key, u"wrapped"));
  // An empty name reads the default value stored under @. The dword ff needs no leading zeros and
  // becomes ff 00 00 00.
  EXPECT_EQ((std::vector<BYTE>{0xff, 0, 0, 0}), Get(key, u""));
  EXPECT_EQ(Text(u"y"), Get(key, u"Later"));
  DWORD size = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"Name", nullptr, nullptr, nullptr, &size));
  // One name, in the spelling of the first section, shows that the lower-case section did not
  // create a second key.
  EXPECT_EQ(std::vector<std::u16string>{u"Deep"}, SubKeys(Open(HKEY_CURRENT_USER, u"Software\\Hand")));

  // Version 4 files hold ANSI bytes in hex(2).
  WriteFile(dir_ / "user.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Old]\n\"E\"=hex(2):25,80,00\n");
  // The three bytes 25 80 00 turn into three UTF-16 units: the percent sign, U+20AC and the NUL.
  EXPECT_EQ(Text(u"%\u20ac"), Get(Open(HKEY_CURRENT_USER, u"Old"), u"E"));

  // Names as long as the calls accept.
  WriteFile(dir_ / "user.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\" + std::string(255, 'k') +
                                   "]\n\"" + std::string(16383, 'v') + "\"=dword:1\n");
  // One character more, 256 for a key or 16384 for a value, makes the hive unreadable, as
  // DamagedHiveIsAnErrorAndStaysAsItWas checks.
  const std::u16string keyName(255, u'k');
  const std::u16string valueName(16383, u'v');
  EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), Get(Open(HKEY_CURRENT_USER, keyName.c_str()), valueName.c_str()));
}

TEST_F(RegistryTest, QueryNeverTruncates) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Sizes");
  Set(key, u"Text", REG_SZ, Text(u"abc"));

  DWORD type = 0;
  DWORD size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Text", nullptr, &type, nullptr, &size));
  EXPECT_EQ(8u, size);  // bytes, the NUL included
  EXPECT_EQ(REG_SZ, type);

  BYTE buffer[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  // One byte short of "abc" with its NUL. The call has to report the 8 bytes it needs and leave
  // the filler in the buffer.
  size = 7;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, u"Text", nullptr, nullptr, buffer, &size));
  EXPECT_EQ(8u, size);
  EXPECT_EQ(0xAA, buffer[0]);  // nothing copied

  // No new size is set here: the failed call left 8 in it, which is just enough for the retry.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"text", nullptr, nullptr, buffer, &size));
  EXPECT_EQ(Text(u"abc"), std::vector<BYTE>(buffer, buffer + size));

  // A buffer without a size gives the call no limit to keep to, so it is refused.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(key, u"Text", nullptr, nullptr, buffer, nullptr));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size));
  // A null name asks for the default value, which this key does not have.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size));

  // Enumeration: a name buffer one too small, then the end.
  char16_t name[4];
  // The length counts the NUL on the way in, so "Text" needs 5 and 4 is too small. On success it
  // comes back without the NUL, as 4.
  DWORD nameLength = 4;
  size = sizeof buffer;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 0, name, &nameLength, nullptr, nullptr, buffer, &size));
  nameLength = 5;
  char16_t bigger[5];
  EXPECT_EQ(ERROR_SUCCESS, RegEnumValueW(key, 0, bigger, &nameLength, nullptr, &type, buffer, &size));
  EXPECT_EQ(u"Text", std::u16string(bigger, nameLength));
  // Now the name fits and the data does not; the size must again come back as the full 8 bytes.
  size = 2;
  nameLength = 5;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 0, bigger, &nameLength, nullptr, nullptr, buffer, &size));
  EXPECT_EQ(8u, size);
  nameLength = 5;
  // The key has one value, at index 0, so index 1 is already past the end.
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 1, bigger, &nameLength, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryTest, KeysOpenWithoutCaseAndKeepTheirs) {
  // Starting from a non-null handle shows that a failed open sets it to null.
  HKEY missing = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nope", 0, KEY_READ, &missing));
  EXPECT_EQ(nullptr, missing);

  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\MixedCase\\Child", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, &disposition));
  // Stored before the variable is used again, or the first handle would be lost and stay open.
  open_.push_back(key);
  EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
  // The path differs from the first one only in case, so it must find the same key and not create
  // another.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\mixedcase\\CHILD", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, &disposition));
  open_.push_back(key);
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
  Create(HKEY_CURRENT_USER, u"Software\\MixedCase\\apple");
  Create(HKEY_CURRENT_USER, u"Software\\MixedCase\\Banana");
  // The order ignores case; by plain character codes apple would come last. Child keeps the
  // spelling it was created with, although it was opened as CHILD later. The trailing backslash in
  // the path is accepted, while the leading one below is not.
  EXPECT_EQ((std::vector<std::u16string>{u"apple", u"Banana", u"Child"}),
            SubKeys(Open(HKEY_CURRENT_USER, u"software\\MIXEDCASE\\")));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, KEY_READ, &key));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(reinterpret_cast<HKEY>(0x7)));
}

TEST_F(RegistryTest, DeletesKeysAndValues) {
  HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Del");
  HKEY child = Create(HKEY_CURRENT_USER, u"Software\\Del\\Child\\Grandchild");
  Set(child, u"V", REG_DWORD, {1, 0, 0, 0});
  Set(parent, u"P", REG_DWORD, {2, 0, 0, 0});

  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(parent, u"Child"));  // has a sub-key
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(parent, u"Nope"));
  // The lower-case name removes P, which is why the next call no longer finds it.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(parent, u"p"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(parent, u"P"));
  // The path may go down several levels, and only its last key is removed. The handle in child
  // refers to that key and stays open.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(parent, u"Child\\Grandchild"));
  // A handle to a deleted key reports that state and does not bring the key back.
  EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExW(child, u"V", 0, REG_DWORD, nullptr, 0));

  // Child itself is still there after the delete above; it now gets two further levels, which
  // RegDeleteKeyW would refuse and RegDeleteTreeW has to take away.
  Create(HKEY_CURRENT_USER, u"Software\\Del\\Child\\A\\B");
  Set(parent, u"Kept", REG_DWORD, {3, 0, 0, 0});
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(parent, u"Child"));
  EXPECT_EQ(std::vector<std::u16string>{}, SubKeys(parent));
  // Values of the parent do not belong to the deleted tree.
  EXPECT_EQ((std::vector<BYTE>{3, 0, 0, 0}), Get(parent, u"Kept"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(parent, u"Child"));

  // A null sub-key empties the key and keeps it.
  Create(HKEY_CURRENT_USER, u"Software\\Del\\Again");
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(parent, nullptr));
  EXPECT_EQ(std::vector<std::u16string>{}, SubKeys(parent));
  DWORD size = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(parent, u"Kept", nullptr, nullptr, nullptr, &size));
  // The check is inside Open, which fails the test if the emptied key is gone.
  Open(HKEY_CURRENT_USER, u"Software\\Del");
}

TEST_F(RegistryTest, WholeHiveIsNeverDeleted) {
  Set(Create(HKEY_CURRENT_USER, u"Software\\Classes\\.x"), u"V", REG_DWORD, {1, 0, 0, 0});
  Set(Create(HKEY_LOCAL_MACHINE, u"Software\\M"), u"V", REG_DWORD, {2, 0, 0, 0});
  // Opened with full access, so the refusal below comes from the key being a root and not from
  // missing rights.
  const HKEY userRoot = Open(HKEY_CURRENT_USER, u"", KEY_ALL_ACCESS);
  // Different ways to name a root: no sub-key, an empty one, a lone backslash, and an ordinary
  // handle that was opened on the root.
  const struct {
    HKEY key;
    const char16_t* subKey;
  } cases[] = {
      {HKEY_CURRENT_USER, nullptr}, {HKEY_CURRENT_USER, u""}, {HKEY_CURRENT_USER, u"\\"},
      {HKEY_LOCAL_MACHINE, nullptr}, {HKEY_CLASSES_ROOT, nullptr}, {userRoot, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subKey == nullptr ? "null" : "empty");
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteTreeW(c.key, c.subKey));
  }
  // The refusals must also have left the contents alone, in the user's hive and in the machine's.
  EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), Get(Open(HKEY_CURRENT_USER, u"Software\\Classes\\.x"), u"V"));
  EXPECT_EQ((std::vector<BYTE>{2, 0, 0, 0}), Get(Open(HKEY_LOCAL_MACHINE, u"Software\\M"), u"V"));
}

TEST_F(RegistryTest, HandlesKeepTheirAccess) {
  Create(HKEY_CURRENT_USER, u"Software\\Access");
  // Two handles to one key with different rights: access belongs to the handle, not to the key.
  HKEY readOnly = Open(HKEY_CURRENT_USER, u"Software\\Access", KEY_READ);
  HKEY writeOnly = Open(HKEY_CURRENT_USER, u"Software\\Access", KEY_WRITE);
  const DWORD one = 1;
  const auto* data = reinterpret_cast<const BYTE*>(&one);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExW(readOnly, u"V", 0, REG_DWORD, data, 4));
  // V does not exist yet, so this answer also shows that access is checked before the value is
  // looked up.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(readOnly, u"V"));
  HKEY sub = nullptr;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExW(readOnly, u"Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(writeOnly, u"V", 0, REG_DWORD, data, 4));
  DWORD size = 0;
  // Write access does not include reading, not even of the value just written through the same
  // handle.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExW(writeOnly, u"V", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(readOnly, u"V", nullptr, nullptr, nullptr, &size));
}

// Another user (or, when not run as root, a read-only folder) may read the machine hive but not
// change it; the file stays as it was.
TEST_F(RegistryTest, MachineHiveIsWritableOnlyByWhoMayWriteItsFile) {
  Set(Create(HKEY_LOCAL_MACHINE, u"Software\\Vendor"), u"V", REG_DWORD, {1, 0, 0, 0});
  const std::string before = ReadFile(dir_ / "machine.reg");
  ASSERT_EQ(0, ::chmod(registry_.dir().c_str(), 0755));  // the other user must reach the hive
  ASSERT_EQ(0, ::chmod(dir_.c_str(), 0755));
  ASSERT_EQ(0, ::chmod((dir_ / "machine.reg").c_str(), 0644));

  // The child gives up its rights for good, so that has to happen in a process of its own. It
  // reports through its exit code, with a different number for each failed step, and leaves by
  // _exit so that it does not run the destructors and exit handlers it shares with the parent.
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // Root ignores file modes and has to become another user. Anyone else owns the folder and
    // takes away its write permission instead.
    if (::geteuid() == 0 ? ::setuid(65534) != 0 : ::chmod(dir_.c_str(), 0555) != 0) ::_exit(10);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, &key) != ERROR_SUCCESS) ::_exit(12);
    DWORD size = 0;
    // Reading must still work; 4 is the size of the REG_DWORD stored above.
    if (RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size != 4) ::_exit(13);
    HKEY writable = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_ALL_ACCESS, &writable) != ERROR_ACCESS_DENIED) {
      ::_exit(14);
    }
    // The predefined root was not opened with any particular access, so here the refusal has to
    // come from the rights to the file.
    if (RegSetValueExW(HKEY_LOCAL_MACHINE, u"W", 0, REG_SZ, nullptr, 0) != ERROR_ACCESS_DENIED) ::_exit(15);
    if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software") != ERROR_ACCESS_DENIED) ::_exit(16);
    ::_exit(0);
  }
  int status = 0;
  // The folder's mode is put back only after the child has ended, since both processes see the
  // same folder. Without write permission on it, a normal user could not remove the files inside.
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ::chmod(dir_.c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(before, ReadFile(dir_ / "machine.reg"));
}

// "sudo regtool add HKCU..." must not leave the user a hive only root can read.
TEST_F(RegistryTest, RootKeepsTheOwnerOfAHive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Set(Create(HKEY_CURRENT_USER, u"Software\\Owned"), u"A", REG_DWORD, {1, 0, 0, 0});
  // Hands the file to another user before root writes to it again. A write that replaced the file
  // with a new one would leave it to root unless the owner is carried over.
  ASSERT_EQ(0, ::chown((dir_ / "user.reg").c_str(), 65534, 65534));
  Set(Open(HKEY_CURRENT_USER, u"Software\\Owned", KEY_WRITE), u"B", REG_DWORD, {2, 0, 0, 0});
  struct stat after {};
  ASSERT_EQ(0, ::stat((dir_ / "user.reg").c_str(), &after));
  EXPECT_EQ(65534u, after.st_uid);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(0600u, after.st_mode & 07777);
}

TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
  // The same class exists in both hives, spelled differently and each with its own default value.
  // Content Type is only in the machine's copy, so finding it through the merged key shows that
  // values are merged one by one.
  Set(Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.ext"), nullptr, REG_SZ, Text(u"machine"));
  Set(Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.ext"), u"Content Type", REG_SZ, Text(u"text/plain"));
  Set(Create(HKEY_CURRENT_USER, u"Software\\Classes\\.EXT"), nullptr, REG_SZ, Text(u"user"));
  Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Machine only");
  Create(HKEY_CURRENT_USER, u"Software\\Classes\\User only");

  HKEY merged = Open(HKEY_CLASSES_ROOT, u".ext", KEY_ALL_ACCESS);
  EXPECT_EQ(Text(u"user"), Get(merged, nullptr));
  EXPECT_EQ(Text(u"text/plain"), Get(merged, u"Content Type"));
  // The class found in both hives is listed once, in the user's spelling.
  EXPECT_EQ((std::vector<std::u16string>{u".EXT", u"Machine only", u"User only"}), SubKeys(HKEY_CLASSES_ROOT));

  // A key the user has: writes go to the user's copy.
  Set(merged, u"Written", REG_SZ, Text(u"w"));
  // Read back through the user's hive, because the merged view could not tell which copy holds the
  // value.
  EXPECT_EQ(Text(u"w"), Get(Open(HKEY_CURRENT_USER, u"Software\\Classes\\.ext"), u"Written"));
  // A key only the machine has, and new keys: the machine's classes.
  Set(Open(HKEY_CLASSES_ROOT, u"Machine only", KEY_WRITE), u"M", REG_DWORD, {1, 0, 0, 0});
  Create(HKEY_CLASSES_ROOT, u"CLSID\\{New}");
  // Opened directly below the machine root for the same reason: finding both keys here proves
  // where the writes went.
  HKEY machineClasses = Open(HKEY_LOCAL_MACHINE, u"Software\\Classes");
  EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), Get(Open(machineClasses, u"Machine only"), u"M"));
  Open(machineClasses, u"CLSID\\{New}");

  // Deleting through the merged view removes the user's copy first.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, u".ext"));
  // The machine's default value shows again, so the delete took one copy and not both.
  EXPECT_EQ(Text(u"machine"), Get(Open(HKEY_CLASSES_ROOT, u".ext"), nullptr));
}

TEST_F(RegistryTest, DamagedHiveIsAnErrorAndStaysAsItWas) {
  std::string tooDeep = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER";
  // Six hundred nested keys with names of one letter, so it is not the length of a name that makes
  // this hive unreadable.
  for (int i = 0; i < 600; ++i) tooDeep += "\\k";
  tooDeep += "]\n";
  // One character over the longest key name, and next one over the longest value name, that
  // ReadsFilesWrittenByHand still reads.
  const std::string longKey = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A\\" + std::string(256, 'k') + "]\n";
  const std::string longValue =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"" + std::string(16384, 'v') + "\"=dword:1\n";
  // Parse on its own accepts UTF-16, as ReadsWindowsExports shows, but a hive in that encoding
  // counts as damaged.
  const auto utf16 = Bytes(u"\uFEFFWindows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n");  // as regedit saves
  // Besides broken syntax, this holds texts that are wrong only for this hive or this place: a
  // value before any section, a key of the other root in user.reg, and a wrapped hex value with
  // nothing after it. In "C:\path" the backslash is not doubled, so it starts an escape that does
  // not exist.
  const std::string damaged[] = {
      tooDeep,
      longKey,
      longValue,
      "not a registry file\n",
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"V\"=\"unterminated\n",
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"V\"=hex:1g\n",
      "Windows Registry Editor Version 5.00\n\n\"V\"=dword:1\n",
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n",
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"V\"=hex:01,\\\n",
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"V\"=\"C:\\path\"\n",
      // Not UTF-8: Latin-1 names would both read as "caf\uFFFD", and a write would keep one.
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"caf\xE9\"=dword:1\n\"caf\xE8\"=dword:2\n",
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A\\caf\xE9]\n[HKEY_CURRENT_USER\\A\\caf\xE8]\n",
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"caf\xE9\"=\"x\"\n",
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"V\"=\"\xED\xA0\x80\"\n",  // a surrogate
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"V\"=\"\xC0\xAF\"\n",      // overlong
      std::string(utf16.begin(), utf16.end()),
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text.substr(0, 100));
    WriteFile(dir_ / "user.reg", text);
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_BADDB, RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &key));
    // A write must fail too. Going on from the part that could be read would replace the file and
    // lose the rest.
    EXPECT_EQ(ERROR_BADDB, RegSetValueExW(HKEY_CURRENT_USER, u"V", 0, REG_SZ, nullptr, 0));
    EXPECT_EQ(ERROR_BADDB, RegCreateKeyExW(HKEY_CURRENT_USER, u"B", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr));
    EXPECT_EQ(text, ReadFile(dir_ / "user.reg"));
  }
  // The machine hive is unaffected, and the classes view reports the damage.
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(HKEY_LOCAL_MACHINE, u"V", 0, REG_SZ, nullptr, 0));
  HKEY key = nullptr;
  // X is in neither hive, yet the answer is not ERROR_FILE_NOT_FOUND: with one hive unreadable the
  // merged view cannot know that.
  EXPECT_EQ(ERROR_BADDB, RegOpenKeyExW(HKEY_CLASSES_ROOT, u"X", 0, KEY_READ, &key));
}

TEST_F(RegistryTest, WriteRemovesTemporariesOfDeadWriters) {
  fs::create_directories(dir_);
  const std::string stale[] = {"user.reg.tmp-a1B2c3", "user.reg.tmp-zzzzzz"};
  // Near misses that must stay. A temporary of this hive is user.reg.tmp- and exactly six
  // characters; here the ending is another one, has three or seven characters, or belongs to the
  // machine's hive.
  const std::string kept[] = {"user.reg.backup", "user.reg.tmp-old", "machine.reg.tmp-a1B2c3", "user.reg.tmp-a1B2c3x"};
  for (const auto& name : stale) WriteFile(dir_ / name, "half a hive");
  for (const auto& name : kept) WriteFile(dir_ / name, "someone's");
  // One successful write to the user's hive is enough to trigger the clean-up.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(HKEY_CURRENT_USER, u"V", 0, REG_SZ, nullptr, 0));
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const auto& name : kept) EXPECT_EQ("someone's", ReadFile(dir_ / name)) << name;
}

TEST_F(RegistryTest, LockFileIsNeverALink) {
  fs::create_directories(dir_);
  const fs::path existing = registry_.dir() / "existing";
  WriteFile(existing, "theirs");
  // With a missing target, opening through the link could create a file elsewhere; with an
  // existing one it could touch someone else's. Both must fail.
  for (const fs::path& target : {registry_.dir() / "created", existing}) {
    SCOPED_TRACE(target);
    // Takes away the link of the previous pass, not its target. On the first pass there may be
    // nothing to remove, which is not an error.
    fs::remove(dir_ / "user.reg.lock");
    fs::create_symlink(target, dir_ / "user.reg.lock");
    EXPECT_EQ(ERROR_CANTWRITE, RegSetValueExW(HKEY_CURRENT_USER, u"V", 0, REG_SZ, nullptr, 0));
    // Without the lock no hive may be written.
    EXPECT_FALSE(fs::exists(dir_ / "user.reg"));
  }
  EXPECT_FALSE(fs::exists(registry_.dir() / "created"));
  EXPECT_EQ("theirs", ReadFile(existing));
}

// The first argument is the path of the program, as posix_spawn does not search PATH. The child
// inherits this process's environment, including BRIMLOW_REGISTRY_DIR if it is set. The pointers
// refer to the strings in args, and the list has to end with a null.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(0, ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ));
  return pid;
}

// Returns -1 for a child ended by a signal, so a crash cannot pass for exit code 0.
int Wait(pid_t pid) {
  int status = 0;
  EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RegistryTest, WritersInTwoProcessesLoseNothing) {
  constexpr int kCount = 60;
  // Both writers are started before either is waited for, so that their writes can overlap. If one
  // saved a hive it had read before the other's change, some of the other's values would be
  // missing below.
  const pid_t a = Spawn({REGISTRY_WRITER, "Software\\Shared", "a", std::to_string(kCount)});
  const pid_t b = Spawn({REGISTRY_WRITER, "Software\\Shared", "b", std::to_string(kCount)});
  EXPECT_EQ(0, Wait(a));
  EXPECT_EQ(0, Wait(b));
  HKEY key = Open(HKEY_CURRENT_USER, u"Software\\Shared");
  for (int i = 0; i < kCount; ++i) {
    // Builds the value name from the letter and the number, for example a17, which must hold 17 as
    // a REG_DWORD.
    const auto number = [&](const char* prefix) {
      std::u16string name(prefix, prefix + 1);
      for (const char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
      return Get(key, name.c_str());
    };
    const std::vector<BYTE> expected = {static_cast<BYTE>(i), 0, 0, 0};
    EXPECT_EQ(expected, number("a")) << i;
    EXPECT_EQ(expected, number("b")) << i;
  }
}

// Another process rewrites a value with one of the same size: reads see it at once after the
// write, and also when the file had been unchanged for a while before.
TEST_F(RegistryTest, ReadsSeeAnotherProcessesWrite) {
  for (const bool settled : {false, true}) {
    SCOPED_TRACE(settled);
    // Sets the value to 7 again on each pass, because the writer of the previous pass left 0.
    Set(Create(HKEY_CURRENT_USER, u"Software\\Seen"), u"v0", REG_DWORD, {7, 0, 0, 0});
    if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    HKEY key = Open(HKEY_CURRENT_USER, u"Software\\Seen");
    // This read comes before the other process writes, so content kept from it would show up as a
    // stale 7 afterwards.
    EXPECT_EQ((std::vector<BYTE>{7, 0, 0, 0}), Get(key, u"v0"));
    // With a count of 1 the program writes just v0, with the number 0: four bytes as before, so
    // the size of the file does not give the change away.
    EXPECT_EQ(0, Wait(Spawn({REGISTRY_WRITER, "Software\\Seen", "v", "1"})));
    EXPECT_EQ((std::vector<BYTE>{0, 0, 0, 0}), Get(key, u"v0"));
  }
}

TEST_F(RegistryTest, ChangeByAnotherProcessSignalsOnce) {
  // Before the first write the hive's folder does not exist yet either.
  ::setenv("BRIMLOW_REGISTRY_DIR", (dir_ / "later").c_str(), 1);
  // Auto-reset and not signalled at first, so one successful wait uses up one signal.
  HANDLE event = CreateEventW(nullptr, 0, 0, nullptr);
  ASSERT_NE(nullptr, event);
  HKEY key = Open(HKEY_CURRENT_USER, u"", KEY_NOTIFY);
  // A request is good for one signal, so each round makes a new one. In the second round the
  // folder and the hive already exist.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, 0, REG_NOTIFY_CHANGE_LAST_SET, event, 1));
    // A timeout of 0 only looks at the state: the request alone must not signal.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    EXPECT_EQ(0, Wait(Spawn({REGISTRY_WRITER, "Software\\Watched", "v", "1"})));
    // The 20 seconds are an upper limit for slow machines; the wait returns as soon as the signal
    // arrives.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 20000));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));  // auto-reset
  }
  CloseHandle(event);
}

TEST(EventTest, ResetModesAndClosedHandles) {
  // Created in the signalled state: the first wait succeeds and resets the event, so the second
  // one times out.
  HANDLE automatic = CreateEventW(nullptr, 0, 1, nullptr);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(automatic, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(automatic, 0));

  // A manual-reset event stays signalled through any number of waits until ResetEvent, which is
  // why the wait with INFINITE below returns at once.
  HANDLE manual = CreateEventW(nullptr, 1, 0, nullptr);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 10));
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, INFINITE));
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));

  // A blocked wait wakes when another thread signals.
  std::thread signaller([automatic] {
    // The pause makes it likely that the main thread is already blocked. If it is not, the test
    // still passes, because the event keeps the signal until a wait takes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(automatic);
  });
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(automatic, INFINITE));
  signaller.join();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(automatic, 0));

  EXPECT_TRUE(CloseHandle(automatic));
  // The handle is no longer valid after the first close, and each call has to report that in its
  // own way: false, or WAIT_FAILED for the wait.
  EXPECT_FALSE(CloseHandle(automatic));
  EXPECT_FALSE(SetEvent(automatic));
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(automatic, 0));
  // Named events are refused with a null handle.
  EXPECT_EQ(nullptr, CreateEventW(nullptr, 0, 0, u"named"));
  CloseHandle(manual);
}

}  // namespace
