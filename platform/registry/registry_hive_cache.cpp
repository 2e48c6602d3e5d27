#include "platform/registry/registry_hive_cache.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <boost/log/trivial.hpp>
#include <utf8.h>

#include "platform/registry/registry_error.h"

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

std::size_t Slot(Hive hive) { return hive == Hive::User ? 0 : 1; }

// Where UTF-8 is broken, if it is; ASCII, most of any hive, is passed over eight bytes at a time.
const char* FindInvalidUtf8(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    std::uint64_t word = 0;
    if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ULL) == 0)) {
      p += 8;
      continue;
    }
    const auto lead = static_cast<unsigned char>(*p);
    if (lead < 0x80) {
      ++p;
      continue;
    }
    const std::ptrdiff_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (end - p < length || !utf8::is_valid(p, p + length)) return p;
    p += length;
  }
  return end;
}

KeyMap ParseHive(std::string_view text, Hive hive) {
  KeyMap keys;
  keys.emplace(u"", KeyData{});
  // Only imports read other encodings: a hive that is not UTF-8 would decode two different names
  // to the same one, and the next write would drop one of them.
  if (const char* bad = FindInvalidUtf8(text); bad != text.data() + text.size()) {
    BOOST_LOG_TRIVIAL(warning) << "registry: " << HiveFile(hive) << " is damaged, line "
                               << std::count(text.data(), bad, '\n') + 1 << ": not UTF-8";
    Fail(ERROR_BADDB);
  }
  const auto apply = [&](Section&& section) {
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
    Apply(keys, split->second, std::move(section));
  };
  try {
    platform::regfile::Parse(text, apply);
  } catch (const platform::regfile::FormatError& e) {
    BOOST_LOG_TRIVIAL(warning) << "registry: " << HiveFile(hive) << " is damaged, " << e.what();
    Fail(ERROR_BADDB);
  }
  return keys;
}

std::string FormatHive(const KeyMap& keys, Hive hive, std::size_t expectedSize) {
  std::string out(platform::regfile::kFileHeader);
  out.reserve(expectedSize + expectedSize / 8);
  std::u16string path;
  for (const auto& [below, key] : keys) {
    if (below.empty() && key.values.empty()) continue;
    path = HiveRootName(hive);
    if (!below.empty()) path.append(u"\\").append(below);
    platform::regfile::AppendSection(path, false, key.values, &out);
  }
  return out;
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
  std::shared_ptr<KeyMap> keys;  // mutable only for a change that holds the one reference left
};

std::mutex& CacheMutex() {
  static std::mutex mutex;
  return mutex;
}

CachedHive& Cached(Hive hive) {
  static std::array<CachedHive, 2> cache;
  return cache[Slot(hive)];
}

std::string ReadAll(int fd, std::size_t expectedSize) {
  std::string text;
  text.reserve(expectedSize);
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

// The lock of one hive file, for writers in every process; the folder is made when missing.
class HiveLock {
 public:
  explicit HiveLock(Hive hive) : lock_(Open(HiveFile(hive))) {
    while (::flock(lock_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) Fail(FromErrno(errno, ERROR_CANTWRITE));
    }
    RemoveStaleTemporaries(HiveFile(hive));
  }

 private:
  static int Open(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) Fail(FromErrno(ec.value(), ERROR_CANTWRITE));
    const auto lockFile = file.string() + ".lock";
    // Never through a link: whoever may plant one (in a shared folder, say) would have root create
    // or lock a file of their choosing.
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      if (errno == ELOOP) BOOST_LOG_TRIVIAL(warning) << "registry: " << lockFile << " is a symbolic link, not followed";
      Fail(FromErrno(errno, ERROR_CANTWRITE));
    }
    return fd;
  }

  Fd lock_;
};

// Asked for by a change that writes a hive it did not lock; it starts over holding that lock too.
struct NeedsLock {
  Hive hive;
};

// The keys a change starts from: the cache's own when only the cache and `read` hold them (the
// cache forgets them, as the file is about to change), else a copy.
KeyMap TakeForChange(Hive hive, std::shared_ptr<const KeyMap>& read) {
  {
    std::lock_guard lock(CacheMutex());
    CachedHive& cached = Cached(hive);
    if (cached.keys == read && cached.keys.use_count() == 2) {
      read.reset();
      KeyMap keys = std::move(*cached.keys);
      cached = {};
      return keys;
    }
  }
  return *read;
}

// What a change wrote is what the file now holds: later reads need not parse it again.
void Remember(Hive hive, const fs::path& file, std::string text, KeyMap keys) {
  struct stat now {};
  const bool known = ::stat(file.c_str(), &now) == 0;
  std::lock_guard lock(CacheMutex());
  CachedHive& cached = Cached(hive);
  cached = {};
  if (known) cached = {file, now, false, std::move(text), std::make_shared<KeyMap>(std::move(keys))};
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
  std::string text = ReadAll(fd.get(), static_cast<std::size_t>(now.st_size));
  timespec readAt {};
  ::clock_gettime(CLOCK_REALTIME, &readAt);
  const bool settled = now.st_ctim.tv_sec + 1 < readAt.tv_sec;
  std::lock_guard lock(CacheMutex());
  CachedHive& cached = Cached(hive);
  if (cached.file != file || cached.text != text) {
    cached = {};  // readers that hold the old keys keep them; the cache lets go before parsing
    auto keys = std::make_shared<KeyMap>(ParseHive(text, hive));
    cached = {file, now, settled, std::move(text), std::move(keys)};
  } else {
    cached.stat = now;
    cached.settled = settled;
  }
  return cached.keys;
}

const KeyMap& HiveChange::Read(Hive hive) {
  Held& held = hives_[Slot(hive)];
  if (held.written) return *held.written;
  if (!held.read) held.read = LoadHive(hive);
  return *held.read;
}

KeyMap& HiveChange::Write(Hive hive) {
  Held& held = hives_[Slot(hive)];
  if (!held.locked) throw NeedsLock{hive};
  if (!held.written) {
    if (!held.read) held.read = LoadHive(hive);
    held.written = TakeForChange(hive, held.read);
  }
  return *held.written;
}

void ModifyHives(const std::vector<Hive>& hives, const std::function<void(HiveChange&)>& change) {
  std::array<bool, 2> locked{};
  for (const Hive hive : hives) locked[Slot(hive)] = true;
  std::lock_guard threads(WriteMutex());
  for (;;) {
    // Always the user's lock before the machine's, so that two changes never wait on each other.
    std::array<std::optional<HiveLock>, 2> locks;
    HiveChange set;
    for (const Hive hive : {Hive::User, Hive::Machine}) {
      if (!locked[Slot(hive)]) continue;
      CheckWritable(hive);
      locks[Slot(hive)].emplace(hive);
      set.hives_[Slot(hive)].locked = true;
    }
    try {
      change(set);
    } catch (const NeedsLock& more) {
      locked[Slot(more.hive)] = true;
      continue;
    }
    for (const Hive hive : {Hive::User, Hive::Machine}) {
      auto& written = set.hives_[Slot(hive)].written;
      if (!written) continue;
      const auto file = HiveFile(hive);
      std::error_code ec;
      const auto size = fs::file_size(file, ec);
      std::string text = FormatHive(*written, hive, ec ? 0 : static_cast<std::size_t>(size));
      ReplaceFile(file, text, hive == Hive::User ? 0600 : 0644);
      Remember(hive, file, std::move(text), std::move(*written));
    }
    return;
  }
}

void ModifyHive(Hive hive, const std::function<void(KeyMap&)>& change) {
  ModifyHives({hive}, [&](HiveChange& hives) { change(hives.Write(hive)); });
}

}  // namespace platform::registry
