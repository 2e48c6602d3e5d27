/*
 * Collects facts about the machine from Linux system files and calls and formats them as short
 * texts. Small helpers read one source each and give an empty string or zero when it is missing;
 * the public functions combine their results and choose fallbacks. Nothing is cached between
 * calls, so each call reads its sources afresh.
 */
#include "apputils/system_info.h"

#include <sys/resource.h>
#include <sys/utsname.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace apputils {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which callers take as "not known". Trimming
// removes the newline that ends sysfs values.
std::string ReadTrimmed(const fs::path& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  boost::algorithm::trim(text);
  return text;
}

// KEY=value lines; values may be quoted, with backslash escapes inside double quotes.
std::map<std::string, std::string> ReadOsRelease() {
  std::ifstream in("/etc/os-release");
  // The second path is tried only when the first cannot be opened; a successful open clears the
  // stream's failed state.
  if (!in) in.open("/usr/lib/os-release");
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    std::string value = line.substr(equals + 1);
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      const bool escapes = value[0] == '"';
      value = value.substr(1, value.size() - 2);
      // Drops each escaping backslash and keeps the character after it: a \"b\" becomes a "b".
      if (escapes) value = std::regex_replace(value, std::regex(R"(\\(.))"), "$1");
    }
    fields[line.substr(0, equals)] = value;
  }
  return fields;
}

std::string Field(const std::map<std::string, std::string>& fields, const std::string& key) {
  const auto found = fields.find(key);
  return found == fields.end() ? std::string() : found->second;
}

// A figure of /proc/meminfo or /proc/self/status given in kB, in bytes; 0 when missing.
std::uint64_t KilobyteField(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // The colon makes the key match as a whole, and position 0 ties it to the start of the line.
    if (line.rfind(key + ":", 0) != 0) continue;
    std::istringstream value(line.substr(key.size() + 1));
    std::uint64_t kilobytes = 0;
    // Extraction skips the padding and stops before the unit: "MemTotal:   2048 kB" gives 2048,
    // returned as 2097152 bytes. Text that is no number leaves 0.
    value >> kilobytes;
    return kilobytes * 1024;
  }
  return 0;
}

// What the kernel lets a process of this architecture map, unless a limit says less.
std::uint64_t AddressSpaceSize() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return limit.rlim_cur;
  if constexpr (sizeof(void*) == 4) return std::uint64_t{1} << 32;
#if defined(__aarch64__)
  return std::uint64_t{1} << 48;
#else
  return std::uint64_t{1} << 47;
#endif
}

}  // namespace

std::string DescribeSystem() {
  const std::map<std::string, std::string> release = ReadOsRelease();
  std::string name = Field(release, "NAME");
  if (name.empty()) name = "Linux";
  std::string version = Field(release, "VERSION");
  // VERSION is the longer, readable form; VERSION_ID stands in where a distribution gives only
  // that.
  if (version.empty()) version = Field(release, "VERSION_ID");
  utsname uts{};
  const std::string kernel = uname(&uts) == 0 ? uts.release : "";

  std::string text = "{OS_NAME} {OS_SERVICE_PACK} {SYSTEM_TYPE} [Version: {OS_FULL_VERSION}]";
  boost::algorithm::replace_all(text, "{OS_NAME}", name);
  boost::algorithm::replace_all(text, "{OS_SERVICE_PACK}", version);
  boost::algorithm::replace_all(text, "{SYSTEM_TYPE}", sizeof(void*) == 8 ? "64-bit" : "32-bit");
  boost::algorithm::replace_all(text, "{OS_FULL_VERSION}", kernel);
  return text;
}

std::set<DisplayAdapter> ListDisplayAdapters(const fs::path& drmClass) {
  // The whole name must match, so "card0" is taken while connectors such as "card0-HDMI-A-1" are
  // passed over.
  static const std::regex kCard("card[0-9]+");
  std::set<DisplayAdapter> adapters;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty range instead of an
  // exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(drmClass, error)) {
    const std::string card = entry.path().filename().string();
    if (!std::regex_match(card, kCard)) continue;
    const fs::path device = entry.path() / "device";
    DisplayAdapter adapter;
    // The link's target ends in the driver's name. If there is no link, the path is empty and the
    // card's own name is used.
    adapter.description = fs::read_symlink(device / "driver", error).filename().string();
    if (adapter.description.empty()) adapter.description = card;
    const std::string vendor = ReadTrimmed(device / "vendor");
    const std::string model = ReadTrimmed(device / "device");
    // Both ids are needed. Vendor "0x1234" and device "0x1111" add " [1234:1111]".
    if (vendor.rfind("0x", 0) == 0 && model.rfind("0x", 0) == 0)
      adapter.description += " [" + vendor.substr(2) + ":" + model.substr(2) + "]";
    adapter.driverVersion = ReadTrimmed(device / "driver" / "module" / "version");
    // The set compares all three texts, so two cards of the same model and driver appear once.
    adapters.insert(std::move(adapter));
  }
  return adapters;
}

std::string DescribeDisplayAdapter(const DisplayAdapter& adapter) {
  std::string line = adapter.description;
  if (!adapter.driverVersion.empty()) line += ", driver version: " + adapter.driverVersion;
  if (!adapter.driverDate.empty()) line += ", driver date: " + adapter.driverDate;
  return line;
}

MemoryStatus ReadMemoryStatus() {
  MemoryStatus status;
  status.availablePhysical = KilobyteField("/proc/meminfo", "MemAvailable");
  status.totalPhysical = KilobyteField("/proc/meminfo", "MemTotal");
  status.totalVirtual = AddressSpaceSize();
  const std::uint64_t used = KilobyteField("/proc/self/status", "VmSize");
  // The two figures come from separate sources, so the subtraction is guarded against wrapping
  // below zero.
  status.availableVirtual = used < status.totalVirtual ? status.totalVirtual - used : 0;
  return status;
}

std::string FormatMemoryAmount(std::uint64_t bytes) {
  // The shift rounds down: one byte less than 3 GiB gives "2GB".
  if (bytes >= (std::uint64_t{1} << 30)) return std::to_string(bytes >> 30) + "GB";
  if (bytes >= (std::uint64_t{1} << 20)) return std::to_string(bytes >> 20) + "MB";
  if (bytes >= (std::uint64_t{1} << 10)) return std::to_string(bytes >> 10) + "KB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace apputils
