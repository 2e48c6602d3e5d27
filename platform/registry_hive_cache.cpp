#include "platform/registry_hive_cache.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <boost/log/trivial.hpp>
#include <utf8.h>

#include "platform/registry_error.h"

namespace platform::registry {
namespace {

namespace fs = std::filesystem;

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

std::u16string_view HiveRootName(Hive hive) {
  return platform::regfile::RootName(hive == Hive::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
}

// Names longer than the calls accept would load, and then fail in every call that meets them.
bool NamesFit(std::u16string_view path, const Section& section) {
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(u'\\', start), path.size());
    if (end - start > kMaxKeyName) return false;
    start = end + 1;
  }
  return std::ranges::none_of(section.values, [](const Value& value) { return value.name.size() > kMaxValueName; });
}

KeyMap ParseHive(std::string_view text, Hive hive) {
  KeyMap keys;
  keys.emplace(u"", KeyData{});
  // Only imports read other encodings: a hive that is not UTF-8 would decode two different names
  // to the same one, and the next write would drop one of them.
  if (const auto bad = utf8::find_invalid(text.begin(), text.end()); bad != text.end()) {
    BOOST_LOG_TRIVIAL(warning) << "registry: " << HiveFile(hive) << " is damaged, line "
                               << std::count(text.begin(), bad, '\n') + 1 << ": not UTF-8";
    Fail(ERROR_BADDB);
  }
  std::vector<Section> sections;
  try {
    sections = platform::regfile::Parse(text);
  } catch (const platform::regfile::FormatError& e) {
    BOOST_LOG_TRIVIAL(warning) << "registry: " << HiveFile(hive) << " is damaged, " << e.what();
    Fail(ERROR_BADDB);
  }
  for (const auto& section : sections) {
    const auto split = platform::regfile::SplitRoot(section.path);
    if (!split || platform::regfile::RootName(split->first) != HiveRootName(hive)) {
      BOOST_LOG_TRIVIAL(warning) << "registry: " << HiveFile(hive) << " holds a key of another hive";
      Fail(ERROR_BADDB);
    }
    if (!IsValidDepth(split->second)) {
      BOOST_LOG_TRIVIAL(warning) << "registry: " << HiveFile(hive) << " holds a key deeper than "
                                 << kMaxDepth << " levels";
      Fail(ERROR_BADDB);
    }
    if (!NamesFit(split->second, section)) {
      BOOST_LOG_TRIVIAL(warning) << "registry: " << HiveFile(hive) << " holds a name longer than "
                                 << kMaxKeyName << " (key) or " << kMaxValueName << " (value) characters";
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

// A new text is written to "<file>.tmp-XXXXXX" (mkostemp's six characters) and renamed over the
// file, all under the hive's lock.
constexpr char kTempInfix[] = ".tmp-";

// Called under the hive's lock: any temporary left then is a writer's that died before renaming it.
void RemoveStaleTemporaries(const fs::path& file) {
  const std::string prefix = file.filename().string() + kTempInfix;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    if (!fs::remove(entry.path(), ec)) {
      BOOST_LOG_TRIVIAL(warning) << "registry: cannot remove " << entry.path() << ": " << ec.message();
    }
  }
}

// Replaces the file at once: readers see the old text or the new one, never a mix.
void ReplaceFile(const fs::path& file, std::string_view text, mode_t newMode) {
  struct stat old {};
  const bool replacing = ::stat(file.c_str(), &old) == 0;
  std::string temp = file.string() + kTempInfix + "XXXXXX";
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

}  // namespace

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

void CheckWritable(Hive hive) {
  const auto file = HiveFile(hive);
  if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) Fail(ERROR_ACCESS_DENIED);
  fs::path dir = file.parent_path();
  std::error_code ec;
  while (!dir.empty() && !fs::exists(dir, ec) && dir != dir.parent_path()) dir = dir.parent_path();
  if (dir.empty()) dir = ".";
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) Fail(ERROR_ACCESS_DENIED);
}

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

void ModifyHive(Hive hive, const std::function<void(KeyMap&)>& change) {
  const auto file = HiveFile(hive);
  CheckWritable(hive);
  std::lock_guard threads(WriteMutex());
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) Fail(FromErrno(ec.value(), ERROR_CANTWRITE));
  const auto lockFile = file.string() + ".lock";
  // Never through a link: whoever may plant one (in a shared folder, say) would have root create
  // or lock a file of their choosing.
  const Fd lock(::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (lock.get() < 0) {
    if (errno == ELOOP) BOOST_LOG_TRIVIAL(warning) << "registry: " << lockFile << " is a symbolic link, not followed";
    Fail(FromErrno(errno, ERROR_CANTWRITE));
  }
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) Fail(FromErrno(errno, ERROR_CANTWRITE));
  }
  RemoveStaleTemporaries(file);
  KeyMap keys = *LoadHive(hive);
  change(keys);
  ReplaceFile(file, FormatHive(keys, hive), hive == Hive::User ? 0600 : 0644);
}

}  // namespace platform::registry
