/*
 * Tests regtool by calling regtool::Run inside the test process, with strings in place of the
 * three streams, against a temporary registry held by the fixture. Results are checked through
 * regtool's own query output, through direct registry calls where the stored form matters, and
 * through the files on disk. Two tests start the built program instead, one to show that its
 * import is seen from this process and one to bound its memory. The later import tests share one
 * rule: a file is applied as a whole, with each touched hive written once, or not at all.
 */
#include "tools/regtool/regtool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/testing/temp_registry.h"

// Handed to posix_spawn, so the child runs with the same environment as this process. POSIX leaves
// this declaration to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// GoogleTest builds a new fixture object for each test, so every test has its own TempRegistry and
// none relies on keys left by another.
class RegtoolTest : public ::testing::Test {
 protected:
  // Without input a confirmation meets the end of the stream and counts as declined, so a test
  // that overwrites or deletes passes /f or supplies an answer.
  static Result Run(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = regtool::Run(args, in, out, err);
    return {status, out.str(), err.str()};
  }

  platform::testing::TempRegistry registry_;
  // Initialised from registry_, so it has to stay declared after it.
  const fs::path& dir_ = registry_.dir();
};

TEST_F(RegtoolTest, AddsAndShowsEveryType) {
  struct Case {
    std::vector<std::string> add;  // after "add HKCU\Software\T /v Name /f"
    std::string shown;             // the query line after the name
  };
  // The numbers show the conversions: 42 is 2 * 16 + 10 and appears as 0x2a, 0xFFFFFFFF is the
  // largest 32-bit value, and 0x100000000 is one more and needs the 64-bit type. With /s the
  // strings are split at ";" but still shown with \0 between them.
  const Case cases[] = {
      {{"/t", "REG_SZ", "/d", "hello world"}, "REG_SZ    hello world"},
      {{"/d", "C:\\x \xC3\xA9"}, "REG_SZ    C:\\x \xC3\xA9"},
      {{"/t", "reg_expand_sz", "/d", "%HOME%/x"}, "REG_EXPAND_SZ    %HOME%/x"},
      {{"/t", "REG_MULTI_SZ", "/d", "a\\0b"}, "REG_MULTI_SZ    a\\0b"},
      {{"/t", "REG_MULTI_SZ", "/s", ";", "/d", "a;b;c"}, "REG_MULTI_SZ    a\\0b\\0c"},
      {{"/t", "REG_DWORD", "/d", "42"}, "REG_DWORD    0x2a"},
      {{"/t", "REG_DWORD", "/d", "0xFFFFFFFF"}, "REG_DWORD    0xffffffff"},
      {{"/t", "REG_QWORD", "/d", "0x100000000"}, "REG_QWORD    0x100000000"},
      {{"/t", "REG_BINARY", "/d", "01ff"}, "REG_BINARY    01FF"},
      {{"/t", "REG_NONE"}, "REG_NONE    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // The cases share one value name, so from the second on each add replaces a value, often of
    // another type, and /f keeps it from asking.
    std::vector<std::string> add = {"add", "HKCU\\Software\\T", "/v", "Name", "/f"};
    add.insert(add.end(), c.add.begin(), c.add.end());
    const Result added = Run(add);
    EXPECT_EQ(0, added.status) << added.err;
    // Asks with the long root name and a lower-case value name; the output must still show "Name"
    // as it was stored.
    const Result query = Run({"query", "HKEY_CURRENT_USER\\Software\\T", "/v", "name"});
    EXPECT_EQ(0, query.status) << query.err;
    EXPECT_EQ("\nHKEY_CURRENT_USER\\Software\\T\n    Name    " + c.shown + "\n\n", query.out);
  }

  // The stored bytes are what the program that reads them expects.
  EXPECT_EQ(0, Run({"add", "hkcu\\Software\\T", "/ve", "/t", "REG_DWORD", "/d", "7"}).status);
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = 0;
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\T", 0, KEY_READ, &key));
  // A null name addresses the default value that /ve has just set. size goes in as the capacity of
  // value, so data longer than a DWORD would not be accepted.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
  RegCloseKey(key);
  EXPECT_EQ(REG_DWORD, type);
  EXPECT_EQ(7u, value);
}

TEST_F(RegtoolTest, FailuresExitWithOne) {
  // The value that both declined cases aim at; it must still be "old" after the loop.
  ASSERT_EQ(0, Run({"add", "HKCU\\Software\\T", "/v", "V", "/d", "old"}).status);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error;  // part of what stderr says
  };
  // Several inputs sit right at a limit: 4294967296 is one more than a REG_DWORD can hold, and
  // "abc" has an odd number of hex digits, so its last byte is incomplete.
  const Case cases[] = {
      {{"query", "HKXX\\Software"}, "", "Invalid key name"},
      {{"query", "HKCU\\Software\\Missing"}, "", "unable to find"},
      {{"query", "HKCU\\Software\\T", "/v", "Missing"}, "", "unable to find"},
      {{"add", "HKCU\\Software\\T", "/v", "N", "/t", "REG_DWORD", "/d", "12x"}, "", "Invalid number"},
      {{"add", "HKCU\\Software\\T", "/v", "N", "/t", "REG_DWORD", "/d", "4294967296"}, "", "Invalid number"},
      {{"add", "HKCU\\Software\\T", "/v", "N", "/t", "REG_BINARY", "/d", "abc"}, "", "Invalid hex"},
      {{"add", "HKCU\\Software\\T", "/v", "N", "/t", "REG_WHAT"}, "", "Invalid type"},
      {{"add", "HKCU\\Software\\T", "/v"}, "", "needs a value"},
      {{"add", "HKCU\\Software\\T", "/v", "V", "/d", "new"}, "no\n", ""},  // declined
      {{"delete", "HKCU\\Software\\T", "/v", "V"}, "\n", ""},               // declined
      {{"delete", "HKCU\\Software\\Missing", "/f"}, "", "unable to find"},
      {{"import", (dir_ / "none.reg").string()}, "", "Cannot read"},
      {{"import", dir_.string()}, "", "it is a folder"},
      {{"frobnicate"}, "", "Invalid operation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result result = Run(c.args, c.input);
    EXPECT_EQ(1, result.status);
    // An empty c.error is found at position 0, so for the declined cases the status alone decides.
    EXPECT_NE(std::string::npos, result.err.find(c.error)) << result.err;
  }
  EXPECT_EQ("\nHKEY_CURRENT_USER\\Software\\T\n    V    REG_SZ    old\n\n",
            Run({"query", "HKCU\\Software\\T", "/v", "V"}).out);
  // The same add that was declined above goes through once the answer is yes, which shows that the
  // answer made the difference.
  EXPECT_EQ(0, Run({"add", "HKCU\\Software\\T", "/v", "V", "/d", "new"}, "yes\n").status);
  EXPECT_EQ("\nHKEY_CURRENT_USER\\Software\\T\n    V    REG_SZ    new\n\n",
            Run({"query", "HKCU\\Software\\T", "/v", "V"}).out);
}

TEST_F(RegtoolTest, DeletesValuesAndKeys) {
  for (const char* name : {"A", "B"}) ASSERT_EQ(0, Run({"add", "HKCU\\Software\\D", "/v", name, "/d", "x"}).status);
  ASSERT_EQ(0, Run({"add", "HKCU\\Software\\D", "/ve", "/d", "default"}).status);
  // Without /v or /ve this creates the key and sets no value.
  ASSERT_EQ(0, Run({"add", "HKCU\\Software\\D\\Sub"}).status);

  // Lower-case "a" removes the value stored as "A", since names are compared without regard to
  // case.
  EXPECT_EQ(0, Run({"delete", "HKCU\\Software\\D", "/v", "a", "/f"}).status);
  EXPECT_EQ(0, Run({"delete", "HKCU\\Software\\D", "/ve"}, "y\n").status);
  // A and the default value are gone. Without /s the subkey appears as a bare path, and its
  // contents are not shown.
  EXPECT_EQ("\nHKEY_CURRENT_USER\\Software\\D\n    B    REG_SZ    x\n\nHKEY_CURRENT_USER\\Software\\D\\Sub\n",
            Run({"query", "HKCU\\Software\\D"}).out);
  // /va clears the values but leaves the key and its subkey, as the next query shows.
  EXPECT_EQ(0, Run({"delete", "HKCU\\Software\\D", "/va", "/f"}).status);
  EXPECT_EQ("\nHKEY_CURRENT_USER\\Software\\D\n\nHKEY_CURRENT_USER\\Software\\D\\Sub\n",
            Run({"query", "HKCU\\Software\\D"}).out);
  EXPECT_EQ(0, Run({"delete", "HKCU\\Software\\D", "/f"}).status);
  EXPECT_EQ(1, Run({"query", "HKCU\\Software\\D"}).status);
  // /f skips the question, not the refusal to delete a whole hive.
  EXPECT_EQ(1, Run({"delete", "HKCU", "/f"}).status);
}

// Export, delete, import with the real program, export again: the same file.
TEST_F(RegtoolTest, ExportAndImportRoundTrip) {
  // Covers the default value, escaping and every kind of data but REG_NONE; the 200 hex digits
  // make 100 bytes of binary data.
  const std::vector<std::vector<std::string>> adds = {
      {"/v", "Text", "/d", "with \"quotes\" and \\"},
      {"/ve", "/t", "REG_EXPAND_SZ", "/d", "%TMP%"},
      {"/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a\\0b"},
      {"/v", "Number", "/t", "REG_DWORD", "/d", "1"},
      {"/v", "Big", "/t", "REG_QWORD", "/d", "2"},
      {"/v", "Bytes", "/t", "REG_BINARY", "/d", std::string(200, 'e')},
  };
  // The key Child is not added by itself. It comes into being as the parent of Grandchild, so the
  // export also has to carry a key in between that has no values.
  for (const auto& key : {"HKCU\\Software\\Tree", "HKCU\\Software\\Tree\\Child\\Grandchild"}) {
    for (const auto& add : adds) {
      std::vector<std::string> args = {"add", key, "/f"};
      args.insert(args.end(), add.begin(), add.end());
      ASSERT_EQ(0, Run(args).status);
    }
  }
  ASSERT_EQ(0, Run({"add", "HKCU\\Software\\Tree\\Empty"}).status);
  const Result shown = Run({"query", "HKCU\\Software\\Tree", "/s"});
  EXPECT_NE(std::string::npos, shown.out.find("\nHKEY_CURRENT_USER\\Software\\Tree\\Child\\Grandchild\n    Text"));

  const auto first = dir_ / "first.reg";
  ASSERT_EQ(0, Run({"export", "HKCU\\Software\\Tree", first.string()}).status);
  // Declining must leave the first export as it is, because the import below reads it and the
  // final comparison depends on it.
  EXPECT_EQ(1, Run({"export", "HKCU\\Software\\Tree", first.string()}, "n\n").status);  // exists
  // With the tree gone, the second export can find only what the import brought back.
  ASSERT_EQ(0, Run({"delete", "HKCU\\Software\\Tree", "/f"}).status);

  const std::string program = REGTOOL;
  // posix_spawn wants pointers to non-const characters, though it does not change them, and a null
  // at the end. program and first own the text and outlive the call.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("import"),
                             const_cast<char*>(first.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(0, ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ));
  int status = -1;
  // The import has to be finished before the second export reads the registry, so the child is
  // waited for here.
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto second = dir_ / "second.reg";
  ASSERT_EQ(0, Run({"export", "HKCU\\Software\\Tree", second.string()}).status);
  const std::string text = ReadFile(first);
  EXPECT_EQ(text, ReadFile(second));
  EXPECT_NE(std::string::npos, text.find("[HKEY_CURRENT_USER\\Software\\Tree\\Empty]\n")) << text;
  EXPECT_NE(std::string::npos, text.find("\"Text\"=\"with \\\"quotes\\\" and \\\\\"\n")) << text;
}

TEST_F(RegtoolTest, ImportAppliesDeletions) {
  ASSERT_EQ(0, Run({"add", "HKCU\\Software\\Old\\Sub"}).status);
  ASSERT_EQ(0, Run({"add", "HKLM\\Software\\Keep", "/v", "Gone", "/d", "x"}).status);
  ASSERT_EQ(0, Run({"add", "HKLM\\Software\\Keep", "/v", "Stays", "/d", "y"}).status);
  const auto file = dir_ / "changes.reg";
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // import opens it.
  std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                         "[-HKEY_CURRENT_USER\\Software\\Old]\n\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Keep]\n\"Gone\"=-\n\"New\"=dword:00000003\n";
  EXPECT_EQ(0, Run({"import", file.string()}).status);
  EXPECT_EQ(1, Run({"query", "HKCU\\Software\\Old"}).status);
  // The import merges: "Stays" is not mentioned in the file and remains, "Gone" is removed by its
  // minus sign, and the hexadecimal 00000003 is shown as 0x3.
  EXPECT_EQ("\nHKEY_LOCAL_MACHINE\\Software\\Keep\n    Stays    REG_SZ    y\n    New    REG_DWORD    0x3\n\n",
            Run({"query", "HKLM\\Software\\Keep"}).out);
}

// Run as a child with its memory bounded, so that reading without end fails there, not here.
TEST_F(RegtoolTest, ImportOfAnEndlessFileIsAnError) {
  const auto errors = dir_ / "stderr.txt";
  const pid_t pid = ::fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
#ifndef __SANITIZE_ADDRESS__  // its shadow memory needs more address space than any such bound
    // Two GiB of address space, well above the 256 MB at which the reader gives up, so a working
    // limit is reached first.
    const rlimit memory = {std::size_t{2} << 30, std::size_t{2} << 30};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    // The child's error output goes to a file the parent can read afterwards. Exit codes 120 and
    // 121 mark a failed redirection or exec, apart from regtool's own 1, and _exit leaves without
    // running the exit handlers inherited from the test process.
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(120);
    ::execl(REGTOOL, REGTOOL, "import", "/dev/zero", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  int status = -1;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  // A child killed by a signal, or one that failed on the way to regtool, does not pass: it must
  // exit by itself with 1.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(std::string::npos, ReadFile(errors).find("too large")) << ReadFile(errors);
}

TEST_F(RegtoolTest, ImportNeverDeletesAWholeHive) {
  ASSERT_EQ(0, Run({"add", "HKCU\\Software\\Keep", "/v", "V", "/d", "x"}).status);
  // Stored under the user's Classes key and read back below as HKCR\.keep, because the classes
  // root shows the user's classes merged with the machine's.
  ASSERT_EQ(0, Run({"add", "HKCU\\Software\\Classes\\.keep", "/v", "V", "/d", "x"}).status);
  ASSERT_EQ(0, Run({"add", "HKLM\\Software\\Keep", "/v", "V", "/d", "x"}).status);
  const auto file = dir_ / "hive.reg";
  // Short, long and lower-case names have to be recognised alike as whole hives.
  for (const char* root : {"HKEY_CURRENT_USER", "hkcu", "HKEY_CLASSES_ROOT", "HKEY_LOCAL_MACHINE"}) {
    SCOPED_TRACE(root);
    // A change before the deletion is not made either: the file is refused as a whole.
    std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\New]\n\n[-"
                        << root << "]\n";
    const Result result = Run({"import", file.string()});
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos, result.err.find("a whole hive cannot be deleted")) << result.err;
    EXPECT_EQ(1, Run({"query", "HKCU\\Software\\New"}).status);
  }
  for (const char* key : {"HKCU\\Software\\Keep", "HKCR\\.keep", "HKLM\\Software\\Keep"}) {
    EXPECT_EQ(0, Run({"query", key, "/v", "V"}).status) << key;
  }
}

// How often each file of a folder was replaced (renamed over) while it lives.
class Replacements {
 public:
  // IN_MOVED_TO reports a rename into the folder under the file's new name. With IN_NONBLOCK, a
  // read on an empty queue fails instead of waiting, which is what ends the loop in Counts.
  explicit Replacements(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_LE(0, ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO));
  }
  ~Replacements() { ::close(fd_); }

  std::map<std::string, int> Counts() {
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      // One read can return several events of different lengths. Each is followed by len bytes of
      // name, padding included, so the step is the header size plus len.
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->len > 0) ++counts_[event->name];
        p += sizeof(inotify_event) + event->len;
      }
    }
    return counts_;
  }

 private:
  int fd_;
  std::map<std::string, int> counts_;
};

// An import of thousands of values is one change: each hive it touches is written once.
TEST_F(RegtoolTest, ImportWritesEachHiveOnce) {
  ASSERT_EQ(0, Run({"add", "HKCU\\Software\\Old", "/v", "Kept", "/d", "x"}).status);
  ASSERT_EQ(0, Run({"add", "HKCU\\Software\\Classes\\.mine", "/v", "V", "/d", "user's"}).status);
  ASSERT_EQ(0, Run({"add", "HKLM\\Software\\Old"}).status);
  // Split over two keys, so each gets v0 to v4999.
  constexpr int kValues = 10000;
  std::string text = "Windows Registry Editor Version 5.00\n\n";
  for (const char* key : {"[HKEY_CURRENT_USER\\Software\\Many\\A]", "[HKEY_CURRENT_USER\\Software\\Many\\B]"}) {
    text += std::string(key) + "\n";
    // i % 10 stays a single digit, which reads the same in the file's hexadecimal as in decimal.
    for (int i = 0; i < kValues / 2; ++i) text += "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(i % 10) + "\n";
  }
  // Through the classes root: values go to the user's copy of a key, a new key to the machine's.
  text += "[HKEY_CLASSES_ROOT\\.mine]\n\"W\"=\"also user's\"\n[HKEY_CLASSES_ROOT\\.new]\n@=\"machine's\"\n";
  const auto file = dir_ / "many.reg";
  std::ofstream(file) << text;

  // Created after the adds above, so their writes are not counted and the numbers belong to the
  // import alone.
  Replacements replaced(registry_.registry_dir());
  const Result result = Run({"import", file.string()});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ((std::map<std::string, int>{{"machine.reg", 1}, {"user.reg", 1}}), replaced.Counts());

  HKEY key = nullptr;  // asked directly: regtool query reads every value of the key
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Many\\B", 0, KEY_READ, &key));
  DWORD value = 0;
  DWORD size = sizeof value;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"v4999", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size));
  RegCloseKey(key);
  // v4999 is the last value of the second key, and 4999 % 10 is 9.
  EXPECT_EQ(9u, value);
  EXPECT_EQ(0, Run({"query", "HKCU\\Software\\Old", "/v", "Kept"}).status);
  EXPECT_EQ(0, Run({"query", "HKCU\\Software\\Classes\\.mine", "/v", "W"}).status);
  EXPECT_EQ(0, Run({"query", "HKLM\\Software\\Classes\\.new", "/ve"}).status);
}

// A file with a fault anywhere changes nothing, however much before the fault was sound.
TEST_F(RegtoolTest, FailingImportChangesNothing) {
  ASSERT_EQ(0, Run({"add", "HKCU\\Software\\Keep", "/v", "V", "/d", "x"}).status);
  std::string tooDeep = "[HKEY_CURRENT_USER";
  // 600 nested keys, more than the 512 levels a Windows registry tree can have.
  for (int i = 0; i < 600; ++i) tooDeep += "\\k";
  struct Case {
    std::string section;  // after a sound one
    std::string error;
  };
  // The first and last cases are refused by regtool's own look at the section names. Those in
  // between come back as an invalid parameter: a key name of 256 characters and a value name of
  // 16384 are each one over the limit, and another value name contains a line break.
  const Case cases[] = {
      {"[HKEY_USERS\\Software\\X]\n", "Invalid key name"},
      {"[HKEY_CURRENT_USER\\Software\\" + std::string(256, 'k') + "]\n", "parameter is incorrect"},
      {tooDeep + "]\n", "parameter is incorrect"},
      {"[HKEY_CURRENT_USER\\Software\\X]\n\"" + std::string(16384, 'v') + "\"=dword:1\n", "parameter is incorrect"},
      {"[HKEY_CURRENT_USER\\Software\\X]\n\"line\rbreak\"=dword:1\n", "parameter is incorrect"},
      {"[-HKEY_LOCAL_MACHINE]\n", "a whole hive cannot be deleted"},
  };
  const auto hive = registry_.registry_dir() / "user.reg";
  const std::string before = ReadFile(hive);
  struct stat was {};
  ASSERT_EQ(0, ::stat(hive.c_str(), &was));
  const auto file = dir_ / "faulty.reg";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // The sound part would delete Keep and create New, so a partial import would show in the hive
    // file.
    std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n[-HKEY_CURRENT_USER\\Software\\Keep]\n\n"
                           "[HKEY_CURRENT_USER\\Software\\New]\n\"V\"=dword:1\n\n"
                        << c.section;
    const Result result = Run({"import", file.string()});
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos, result.err.find(c.error)) << result.err;
    struct stat now {};
    ASSERT_EQ(0, ::stat(hive.c_str(), &now));
    // Replacing the file by a rename would give it another inode, even with equal contents.
    // Together with the comparison below, this rules out both a rewrite with the same text and a
    // change in place.
    EXPECT_EQ(was.st_ino, now.st_ino);  // never replaced
    EXPECT_EQ(before, ReadFile(hive));
  }
}

}  // namespace
