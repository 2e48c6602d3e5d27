#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/registry_file.h"

namespace {

namespace fs = std::filesystem;
using platform::regfile::FoldCase;
using platform::regfile::NamesEqual;
using platform::regfile::Section;
using platform::regfile::Value;

enum class Hive { User, Machine };

// Raised inside, returned as the Win32 code at each call's edge.
struct RegError {
  LSTATUS code;
};

[[noreturn]] void Fail(LSTATUS code) { throw RegError{code}; }

// The one errno translation of the store.
LSTATUS FromErrno(int error, LSTATUS otherwise) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return otherwise;
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// ---- Hive files ----

fs::path HiveFile(Hive hive) {
  const char* name = hive == Hive::User ? "user.reg" : "machine.reg";
  if (const char* dir = std::getenv("BRIMLOW_REGISTRY_DIR"); dir != nullptr && *dir != '\0') {
    return fs::path(dir) / name;
  }
  if (hive == Hive::Machine) return fs::path("/etc/brimlow-registry") / name;
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    config = fs::path(home) / ".config";
  } else if (const passwd* user = getpwuid(geteuid()); user != nullptr) {
    config = fs::path(user->pw_dir) / ".config";
  }
  return config / "brimlow-registry" / name;
}

std::u16string_view HiveRootName(Hive hive) {
  return platform::regfile::RootName(hive == Hive::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
}

// ---- Keys of one hive ----

// Orders key paths without regard to case, with "\" below every other character so that a key's
// descendants follow it directly: "A", "A\B", "A\C", "A B".
struct PathLess {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const {
    const auto rank = [](char16_t c) -> char32_t { return c == u'\\' ? 0 : char32_t{FoldCase(c)} + 1; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char16_t x, char16_t y) { return rank(x) < rank(y); });
  }
};

struct KeyData {
  std::vector<Value> values;
};

// Paths relative to the hive's root; the root itself is "" and always present.
using KeyMap = std::map<std::u16string, KeyData, PathLess>;

std::u16string ParentPath(std::u16string_view path) {
  const auto slash = path.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? std::u16string_view{} : path.substr(0, slash));
}

bool IsBelow(std::u16string_view path, std::u16string_view ancestor) {
  if (ancestor.empty()) return !path.empty();
  return path.size() > ancestor.size() && path[ancestor.size()] == u'\\' &&
         NamesEqual(path.substr(0, ancestor.size()), ancestor);
}

// Windows' limits: 255 characters a name, 512 levels. Deeper paths are refused, from callers and
// from files alike.
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxDepth = 512;

bool IsValidDepth(std::u16string_view path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), u'\\')) < kMaxDepth;
}

// Creates the key and its missing ancestors; true when the key itself was new.
bool EnsureKey(KeyMap& keys, const std::u16string& path) {
  if (keys.contains(path)) return false;
  if (!path.empty()) EnsureKey(keys, ParentPath(path));
  keys.emplace(path, KeyData{});
  return true;
}

auto FirstBelow(const KeyMap& keys, std::u16string_view path) {
  return path.empty() ? std::next(keys.begin()) : keys.upper_bound(path);
}

bool HasSubKeys(const KeyMap& keys, std::u16string_view path) {
  const auto it = FirstBelow(keys, path);
  return it != keys.end() && IsBelow(it->first, path);
}

// Removes the key's values and everything below it, and the key too unless `keepKey`.
void EraseTree(KeyMap& keys, std::u16string_view path, bool keepKey) {
  auto it = FirstBelow(keys, path);
  while (it != keys.end() && IsBelow(it->first, path)) it = keys.erase(it);
  if (keepKey || path.empty()) {
    keys.at(std::u16string(path)).values.clear();
  } else {
    keys.erase(keys.find(path));
  }
}

Value* FindValue(std::vector<Value>& values, std::u16string_view name) {
  const auto it = std::find_if(values.begin(), values.end(), [&](const Value& v) { return NamesEqual(v.name, name); });
  return it == values.end() ? nullptr : &*it;
}

void SetValue(std::vector<Value>& values, Value value) {
  if (Value* existing = FindValue(values, value.name)) {
    existing->type = value.type;  // the name keeps the case it was first written with
    existing->data = std::move(value.data);
    return;
  }
  values.push_back(std::move(value));
}

void EraseValue(std::vector<Value>& values, std::u16string_view name) {
  std::erase_if(values, [&](const Value& v) { return NamesEqual(v.name, name); });
}

std::u16string Folded(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = FoldCase(c);
  return folded;
}

// Applies one section of a file to the keys of its hive. A key may hold thousands of values, so
// each one is found through an index rather than by a scan of the others.
void Apply(KeyMap& keys, const std::u16string& path, const Section& section) {
  if (section.remove) {
    if (keys.contains(path)) EraseTree(keys, path, false);
    return;
  }
  EnsureKey(keys, path);
  auto& values = keys.find(path)->second.values;
  std::unordered_map<std::u16string, std::size_t> positions;
  const auto index = [&] {
    positions.clear();
    for (std::size_t i = 0; i < values.size(); ++i) positions.emplace(Folded(values[i].name), i);
  };
  index();
  for (const auto& value : section.values) {
    auto folded = Folded(value.name);
    const auto it = positions.find(folded);
    if (value.remove) {
      if (it == positions.end()) continue;
      values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
      index();
    } else if (it != positions.end()) {
      values[it->second].type = value.type;
      values[it->second].data = value.data;
    } else {
      positions.emplace(std::move(folded), values.size());
      values.push_back(value);
    }
  }
}

KeyMap ParseHive(std::string_view text, Hive hive) {
  KeyMap keys;
  keys.emplace(u"", KeyData{});
  std::vector<Section> sections;
  try {
    sections = platform::regfile::Parse(text);
  } catch (const platform::regfile::FormatError& e) {
    std::cerr << "registry: " << HiveFile(hive) << " is damaged, " << e.what() << '\n';
    Fail(ERROR_BADDB);
  }
  for (const auto& section : sections) {
    const auto split = platform::regfile::SplitRoot(section.path);
    if (!split || platform::regfile::RootName(split->first) != HiveRootName(hive)) {
      std::cerr << "registry: " << HiveFile(hive) << " holds a key of another hive\n";
      Fail(ERROR_BADDB);
    }
    if (!IsValidDepth(split->second)) {
      std::cerr << "registry: " << HiveFile(hive) << " holds a key deeper than " << kMaxDepth << " levels\n";
      Fail(ERROR_BADDB);
    }
    Apply(keys, split->second, section);
  }
  return keys;
}

std::string FormatHive(const KeyMap& keys, Hive hive) {
  std::vector<Section> sections;
  for (const auto& [path, key] : keys) {
    if (path.empty() && key.values.empty()) continue;
    Section section;
    section.path = std::u16string(HiveRootName(hive)) + (path.empty() ? u"" : u"\\" + path);
    section.values = key.values;
    sections.push_back(std::move(section));
  }
  return platform::regfile::Format(sections);
}

bool SameStat(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The last hive read from each file. Every change to a file sets its ctime to the time of the
// change, so an unchanged stat means unchanged text once the ctime lies clearly before the
// moment the text was read (the "racily clean" rule of git's index); otherwise the text is read
// and compared.
struct CachedHive {
  fs::path file;
  struct stat stat {};
  bool settled = false;
  std::string text;
  std::shared_ptr<const KeyMap> keys;
};

std::mutex& CacheMutex() {
  static std::mutex mutex;
  return mutex;
}

CachedHive& Cached(Hive hive) {
  static std::array<CachedHive, 2> cache;
  return cache[hive == Hive::User ? 0 : 1];
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(FromErrno(errno, ERROR_CANTREAD));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The hive as it is on disk now. A missing file is an empty hive.
std::shared_ptr<const KeyMap> LoadHive(Hive hive) {
  const auto file = HiveFile(hive);
  const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::make_shared<const KeyMap>(ParseHive({}, hive));
    Fail(FromErrno(errno, ERROR_CANTREAD));
  }
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) Fail(FromErrno(errno, ERROR_CANTREAD));
  {
    std::lock_guard lock(CacheMutex());
    const CachedHive& cached = Cached(hive);
    if (cached.settled && cached.file == file && SameStat(cached.stat, now)) return cached.keys;
  }
  std::string text = ReadAll(fd.get());
  timespec readAt {};
  ::clock_gettime(CLOCK_REALTIME, &readAt);
  const bool settled = now.st_ctim.tv_sec + 1 < readAt.tv_sec;
  std::lock_guard lock(CacheMutex());
  CachedHive& cached = Cached(hive);
  if (cached.file != file || cached.text != text) {
    auto keys = std::make_shared<const KeyMap>(ParseHive(text, hive));
    cached = {file, now, settled, std::move(text), std::move(keys)};
  } else {
    cached.stat = now;
    cached.settled = settled;
  }
  return cached.keys;
}

// Whoever may not write the hive file (or create it) may not change the hive.
void CheckWritable(const fs::path& file) {
  if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) Fail(ERROR_ACCESS_DENIED);
  fs::path dir = file.parent_path();
  std::error_code ec;
  while (!dir.empty() && !fs::exists(dir, ec) && dir != dir.parent_path()) dir = dir.parent_path();
  if (dir.empty()) dir = ".";
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) Fail(ERROR_ACCESS_DENIED);
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(FromErrno(errno, ERROR_CANTWRITE));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Replaces the file at once: readers see the old text or the new one, never a mix.
void ReplaceFile(const fs::path& file, std::string_view text, mode_t newMode) {
  struct stat old {};
  const bool replacing = ::stat(file.c_str(), &old) == 0;
  std::string temp = file.string() + ".XXXXXX";
  const Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) Fail(FromErrno(errno, ERROR_CANTWRITE));
  try {
    if (::fchmod(fd.get(), replacing ? (old.st_mode & 07777) : newMode) != 0) Fail(FromErrno(errno, ERROR_CANTWRITE));
    // Root changing a user's hive (sudo regtool) must leave it the user's; others cannot chown
    // and need not.
    if (replacing && ::geteuid() == 0) (void)::fchown(fd.get(), old.st_uid, old.st_gid);
    WriteAll(fd.get(), text);
    if (::fsync(fd.get()) != 0) Fail(FromErrno(errno, ERROR_CANTWRITE));
    if (::rename(temp.c_str(), file.c_str()) != 0) Fail(FromErrno(errno, ERROR_CANTWRITE));
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  const Fd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

// Changes a hive under its lock: other writers, in this process or another, wait, and each
// change is made to the text the previous one left.
void ModifyHive(Hive hive, const std::function<void(KeyMap&)>& change) {
  const auto file = HiveFile(hive);
  CheckWritable(file);
  std::lock_guard threads(WriteMutex());
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) Fail(FromErrno(ec.value(), ERROR_CANTWRITE));
  const auto lockFile = file.string() + ".lock";
  const Fd lock(::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  if (lock.get() < 0) Fail(FromErrno(errno, ERROR_CANTWRITE));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) Fail(FromErrno(errno, ERROR_CANTWRITE));
  }
  KeyMap keys = *LoadHive(hive);
  change(keys);
  ReplaceFile(file, FormatHive(keys, hive), hive == Hive::User ? 0600 : 0644);
}

// ---- Keys as callers see them: handles, and HKEY_CLASSES_ROOT over two hives ----

struct Location {
  Hive hive;
  std::u16string path;
};

constexpr std::u16string_view kClasses = u"Software\\Classes";

// Where a key lives; for HKEY_CLASSES_ROOT the user's copy first, then the machine's.
std::vector<Location> Locations(HKEY root, std::u16string_view path) {
  if (root == HKEY_CURRENT_USER) return {{Hive::User, std::u16string(path)}};
  if (root == HKEY_LOCAL_MACHINE) return {{Hive::Machine, std::u16string(path)}};
  std::u16string classes(kClasses);
  if (!path.empty()) classes += u"\\" + std::u16string(path);
  return {{Hive::User, classes}, {Hive::Machine, classes}};
}

// One copy of a key found on disk; `hive` keeps `key` alive.
struct Copy {
  Location location;
  std::shared_ptr<const KeyMap> hive;
  const KeyData* key;
};

// The copies of one key, in the order of Locations.
struct View {
  std::vector<Copy> copies;
  bool exists = false;
};

View Look(HKEY root, std::u16string_view path) {
  View view;
  for (auto& location : Locations(root, path)) {
    auto hive = LoadHive(location.hive);
    const auto it = hive->find(location.path);
    if (it == hive->end()) continue;
    view.copies.push_back({std::move(location), std::move(hive), &it->second});
  }
  // The roots exist even before anything was written to them.
  view.exists = !view.copies.empty() || path.empty();
  return view;
}

// The values callers see, a user's value hiding the machine's of the same name.
std::vector<const Value*> MergedValues(const View& view) {
  std::vector<const Value*> values;
  std::unordered_set<std::u16string> seen;
  for (const auto& copy : view.copies) {
    for (const auto& value : copy.key->values) {
      if (view.copies.size() == 1 || seen.insert(Folded(value.name)).second) values.push_back(&value);
    }
  }
  return values;
}

// The names of a key's sub-keys in the hive's order (sorted without regard to case).
std::vector<std::u16string> SubKeyNames(const KeyMap& keys, const std::u16string& path) {
  std::vector<std::u16string> names;
  const std::size_t skip = path.empty() ? 0 : path.size() + 1;
  for (auto it = FirstBelow(keys, path); it != keys.end() && IsBelow(it->first, path); ++it) {
    if (it->first.find(u'\\', skip) == std::u16string::npos) names.push_back(it->first.substr(skip));
  }
  return names;
}

// Enumeration asks once per index, so the last answer is kept while the hives stay the same.
const std::vector<std::u16string>& MergedSubKeys(HKEY root, const std::u16string& path) {
  struct Last {
    HKEY root = nullptr;
    std::u16string path;
    std::vector<std::shared_ptr<const KeyMap>> hives;
    std::vector<std::u16string> names;
  };
  thread_local Last last;
  const auto locations = Locations(root, path);
  std::vector<std::shared_ptr<const KeyMap>> hives;
  for (const auto& location : locations) hives.push_back(LoadHive(location.hive));
  if (last.root == root && last.path == path && last.hives == hives) return last.names;

  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < locations.size(); ++i) {
    auto more = SubKeyNames(*hives[i], locations[i].path);
    std::vector<std::u16string> merged;
    merged.reserve(names.size() + more.size());
    // Both are sorted; on equal names the user's (first) spelling stays.
    std::set_union(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()),
                   std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()),
                   std::back_inserter(merged), PathLess{});
    names = std::move(merged);
  }
  last = {root, path, std::move(hives), std::move(names)};
  return last.names;
}

// Where a change to an existing key goes: the user's copy of a class key when there is one,
// else the machine's, as Windows does.
Location WriteLocation(HKEY root, std::u16string_view path) {
  const View view = Look(root, path);
  if (!view.copies.empty()) return view.copies.front().location;
  if (!view.exists) Fail(ERROR_KEY_DELETED);
  return Locations(root, path).back();
}

struct KeyHandle {
  HKEY root;
  std::u16string path;
  REGSAM access;
};

bool IsPredefined(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

class HandleTable {
 public:
  HKEY Add(KeyHandle handle) {
    std::lock_guard lock(mutex_);
    next_ += 4;
    handles_.emplace(next_, std::move(handle));
    return reinterpret_cast<HKEY>(next_);
  }

  KeyHandle Find(HKEY key) {
    if (IsPredefined(key)) return {key, u"", KEY_ALL_ACCESS};
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == handles_.end()) Fail(ERROR_INVALID_HANDLE);
    return it->second;
  }

  bool Remove(HKEY key) {
    std::lock_guard lock(mutex_);
    return handles_.erase(reinterpret_cast<std::uintptr_t>(key)) != 0;
  }

 private:
  std::mutex mutex_;
  std::uintptr_t next_ = 0x1000;
  std::unordered_map<std::uintptr_t, KeyHandle> handles_;
};

HandleTable& Handles() {
  static auto* table = new HandleTable;
  return *table;
}

// Names the text file can carry: no line breaks, whole UTF-16 (the file is UTF-8).
bool IsStorableName(std::u16string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c == u'\r' || c == u'\n' || (c >= 0xDC00 && c <= 0xDFFF)) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// `base` with `subKey` appended; a trailing "\" is allowed, a leading one or an empty name not.
std::u16string JoinPath(std::u16string_view base, const char16_t* subKey) {
  std::u16string_view sub = subKey == nullptr ? std::u16string_view{} : std::u16string_view(subKey);
  if (sub.ends_with(u'\\')) sub.remove_suffix(1);
  if (sub.empty()) return std::u16string(base);
  std::u16string path(base);
  while (true) {
    const auto slash = sub.find(u'\\');
    const auto name = sub.substr(0, slash);
    if (name.empty() || name.size() > kMaxKeyName || !IsStorableName(name)) Fail(ERROR_INVALID_PARAMETER);
    if (!path.empty()) path += u'\\';
    path += name;
    if (!IsValidDepth(path)) Fail(ERROR_INVALID_PARAMETER);
    if (slash == std::u16string_view::npos) return path;
    sub.remove_prefix(slash + 1);
  }
}

void Require(const KeyHandle& handle, REGSAM rights) {
  if ((handle.access & rights) != rights) Fail(ERROR_ACCESS_DENIED);
}

// Opening for writing fails at once where the hive cannot be written, as on Windows.
void CheckWriteAccess(HKEY root, REGSAM access) {
  if ((access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) == 0 || root == HKEY_CLASSES_ROOT) return;
  CheckWritable(HiveFile(root == HKEY_CURRENT_USER ? Hive::User : Hive::Machine));
}

void RequireExists(KeyMap& keys, const std::u16string& path) {
  if (!keys.contains(path)) Fail(ERROR_KEY_DELETED);
}

LSTATUS CopyData(const std::vector<BYTE>& data, BYTE* buffer, DWORD* size) {
  const auto needed = static_cast<DWORD>(data.size());
  if (buffer == nullptr) {
    if (size != nullptr) *size = needed;
    return ERROR_SUCCESS;
  }
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  const DWORD room = *size;
  *size = needed;
  if (room < needed) return ERROR_MORE_DATA;
  std::copy(data.begin(), data.end(), buffer);
  return ERROR_SUCCESS;
}

// Copies a name with its NUL; `length` counts characters, in: room, out: the name without NUL.
LSTATUS CopyName(std::u16string_view name, char16_t* buffer, DWORD* length) {
  if (buffer == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
  if (*length < name.size() + 1) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = u'\0';
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

template <typename Call>
LSTATUS Guard(Call&& call) noexcept {
  try {
    return call();
  } catch (const RegError& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::exception& e) {
    std::cerr << "registry: " << e.what() << '\n';
    return ERROR_CANTREAD;
  }
}

// ---- Change notification ----

// One thread reads inotify events for the folders of the hive files (the files themselves are
// replaced on every write, so their folders are watched) and signals the waiting events once.
class Watcher {
 public:
  static Watcher& Instance() {
    static auto* watcher = new Watcher;  // its thread runs until the process ends
    return *watcher;
  }

  void Add(const std::vector<fs::path>& files, HANDLE event) {
    if (fd_ < 0) Fail(ERROR_NOT_ENOUGH_MEMORY);
    Pending pending{{}, event};
    std::lock_guard lock(mutex_);
    for (const auto& file : files) {
      // A folder not made yet: watch the nearest one there is for the first name on the way.
      fs::path dir = file.parent_path();
      std::string name = file.filename();
      std::error_code ec;
      while (!dir.empty() && !fs::is_directory(dir, ec) && dir != dir.parent_path()) {
        name = dir.filename();
        dir = dir.parent_path();
      }
      if (dir.empty()) dir = ".";
      const int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
      if (wd < 0) Fail(FromErrno(errno, ERROR_CANTREAD));
      pending.targets.emplace_back(wd, name);
    }
    pending_.push_back(std::move(pending));
  }

 private:
  static constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;

  struct Pending {
    std::vector<std::pair<int, std::string>> targets;
    HANDLE event;
  };

  Watcher() : fd_(::inotify_init1(IN_CLOEXEC)) {
    if (fd_ >= 0) std::thread([this] { Run(); }).detach();
  }

  void Run() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const auto n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        std::cerr << "registry: change notification stopped: " << std::strerror(errno) << '\n';
        return;
      }
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        Signal(event->wd, event->len > 0 ? event->name : "", (event->mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0);
        p += sizeof(inotify_event) + event->len;
      }
    }
  }

  // `everything`: the queue overflowed or a folder went away; wake whoever might be affected.
  void Signal(int wd, const std::string& name, bool everything) {
    std::lock_guard lock(mutex_);
    pending_.remove_if([&](const Pending& pending) {
      const bool hit = std::any_of(pending.targets.begin(), pending.targets.end(), [&](const auto& target) {
        return wd == -1 || (target.first == wd && (everything || target.second == name));
      });
      if (hit) SetEvent(pending.event);
      return hit;
    });
  }

  int fd_;
  std::mutex mutex_;
  std::list<Pending> pending_;
};

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD /*options*/, REGSAM access, HKEY* result) {
  return Guard([&]() -> LSTATUS {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const KeyHandle base = Handles().Find(key);
    const auto path = JoinPath(base.path, subKey);
    if (IsPredefined(key) && path.empty()) {  // Windows hands back the predefined key itself
      *result = key;
      return ERROR_SUCCESS;
    }
    if (!Look(base.root, path).exists) {
      return base.path.empty() || Look(base.root, base.path).exists ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    }
    access &= ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    CheckWriteAccess(base.root, access);
    *result = Handles().Add({base.root, path, access});
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD /*reserved*/, char16_t* /*keyClass*/,
                        DWORD /*options*/, REGSAM access, void* /*security*/, HKEY* result,
                        DWORD* disposition) {
  return Guard([&]() -> LSTATUS {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const KeyHandle base = Handles().Find(key);
    const auto path = JoinPath(base.path, subKey);
    access &= ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    bool created = false;
    if (!Look(base.root, path).exists) {
      Require(base, KEY_CREATE_SUB_KEY);
      if (!Look(base.root, base.path).exists) Fail(ERROR_KEY_DELETED);
      // New keys under HKEY_CLASSES_ROOT go to the machine's classes, as on Windows.
      const Location target = Locations(base.root, path).back();
      ModifyHive(target.hive, [&](KeyMap& keys) { created = EnsureKey(keys, target.path); });
    }
    CheckWriteAccess(base.root, access);
    *result = Handles().Add({base.root, path, access});
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  return Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                         DWORD* dataSize) {
  return Guard([&]() -> LSTATUS {
    const KeyHandle handle = Handles().Find(key);
    Require(handle, KEY_QUERY_VALUE);
    if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    const View view = Look(handle.root, handle.path);
    if (!view.exists) return ERROR_KEY_DELETED;
    const Value* value = nullptr;
    for (const auto& copy : view.copies) {
      const auto& values = copy.key->values;
      const auto it = std::find_if(values.begin(), values.end(),
                                   [&](const Value& v) { return NamesEqual(v.name, name == nullptr ? u"" : name); });
      if (it != values.end()) {
        value = &*it;
        break;
      }
    }
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    if (type != nullptr) *type = value->type;
    return CopyData(value->data, data, dataSize);
  });
}

LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD /*reserved*/, DWORD type, const BYTE* data,
                       DWORD dataSize) {
  return Guard([&]() -> LSTATUS {
    const KeyHandle handle = Handles().Find(key);
    Require(handle, KEY_SET_VALUE);
    Value value{name == nullptr ? u"" : name, false, type, {}};
    if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
    if (value.name.size() > 16383 || !IsStorableName(value.name)) return ERROR_INVALID_PARAMETER;
    if (data != nullptr) value.data.assign(data, data + dataSize);
    const Location target = WriteLocation(handle.root, handle.path);
    ModifyHive(target.hive, [&](KeyMap& keys) {
      RequireExists(keys, target.path);
      SetValue(keys.find(target.path)->second.values, std::move(value));
    });
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueW(HKEY key, const char16_t* name) {
  return Guard([&]() -> LSTATUS {
    const KeyHandle handle = Handles().Find(key);
    Require(handle, KEY_SET_VALUE);
    const std::u16string_view valueName = name == nullptr ? u"" : name;
    const Location target = WriteLocation(handle.root, handle.path);
    ModifyHive(target.hive, [&](KeyMap& keys) {
      RequireExists(keys, target.path);
      auto& values = keys.find(target.path)->second.values;
      if (!FindValue(values, valueName)) Fail(ERROR_FILE_NOT_FOUND);
      EraseValue(values, valueName);
    });
    return ERROR_SUCCESS;
  });
}

// As on Windows, the rights `key` was opened with do not matter: deleting opens the sub-key anew.
LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subKey) {
  return Guard([&]() -> LSTATUS {
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    const KeyHandle base = Handles().Find(key);
    const auto path = JoinPath(base.path, subKey);
    if (path.empty()) return ERROR_ACCESS_DENIED;
    const View view = Look(base.root, path);
    if (view.copies.empty()) return ERROR_FILE_NOT_FOUND;
    const Location target = view.copies.front().location;
    ModifyHive(target.hive, [&](KeyMap& keys) {
      if (!keys.contains(target.path)) Fail(ERROR_FILE_NOT_FOUND);
      if (HasSubKeys(keys, target.path)) Fail(ERROR_ACCESS_DENIED);
      EraseTree(keys, target.path, false);
    });
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteTreeW(HKEY key, const char16_t* subKey) {
  return Guard([&]() -> LSTATUS {
    const KeyHandle base = Handles().Find(key);
    const auto path = JoinPath(base.path, subKey);
    const bool self = path == base.path;
    // Emptying the open key itself changes it; deleting a sub-key opens that key anew.
    if (self) Require(base, KEY_SET_VALUE);
    const View view = Look(base.root, path);
    if (view.copies.empty()) {
      if (self && view.exists) return ERROR_SUCCESS;  // an untouched root is empty already
      return self ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    }
    const Location target = view.copies.front().location;
    ModifyHive(target.hive, [&](KeyMap& keys) {
      if (!keys.contains(target.path)) Fail(self ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND);
      EraseTree(keys, target.path, self);
    });
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* /*reserved*/,
                      DWORD* type, BYTE* data, DWORD* dataSize) {
  return Guard([&]() -> LSTATUS {
    const KeyHandle handle = Handles().Find(key);
    Require(handle, KEY_QUERY_VALUE);
    const View view = Look(handle.root, handle.path);
    if (!view.exists) return ERROR_KEY_DELETED;
    const auto values = MergedValues(view);
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& value = *values[index];
    if (const auto status = CopyName(value.name, name, nameLength); status != ERROR_SUCCESS) return status;
    if (type != nullptr) *type = value.type;
    if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    return CopyData(value.data, data, dataSize);
  });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* /*reserved*/,
                      char16_t* keyClass, DWORD* classLength, void* lastWriteTime) {
  return Guard([&]() -> LSTATUS {
    const KeyHandle handle = Handles().Find(key);
    Require(handle, KEY_ENUMERATE_SUB_KEYS);
    if (!Look(handle.root, handle.path).exists) return ERROR_KEY_DELETED;
    const auto& names = MergedSubKeys(handle.root, handle.path);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    if (const auto status = CopyName(names[index], name, nameLength); status != ERROR_SUCCESS) return status;
    if (keyClass != nullptr && classLength != nullptr) {
      if (const auto status = CopyName(u"", keyClass, classLength); status != ERROR_SUCCESS) return status;
    }
    if (lastWriteTime != nullptr) std::memset(lastWriteTime, 0, 8);  // a FILETIME; not kept
    return ERROR_SUCCESS;
  });
}

LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL /*watchSubtree*/, DWORD /*filter*/, HANDLE event,
                                BOOL asynchronous) {
  return Guard([&]() -> LSTATUS {
    if (!asynchronous || event == nullptr) return ERROR_INVALID_PARAMETER;
    const KeyHandle handle = Handles().Find(key);
    Require(handle, KEY_NOTIFY);
    if (!Look(handle.root, handle.path).exists) return ERROR_KEY_DELETED;
    std::vector<fs::path> files;
    for (const auto& location : Locations(handle.root, handle.path)) files.push_back(HiveFile(location.hive));
    Watcher::Instance().Add(files, event);
    return ERROR_SUCCESS;
  });
}
