#pragma once
// What the log header says about the machine: the system, its display adapters and memory, read
// from the kernel (/etc/os-release, uname, /sys/class/drm, /proc). Readers never throw: a source
// that cannot be read leaves its part empty or zero. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>

namespace apputils {

// "<name> <version> <64-bit|32-bit> [Version: <kernel release>]", the name and version of the
// distribution from os-release, the bitness of this process.
std::string DescribeSystem();

struct DisplayAdapter {
  std::string description;
  std::string driverVersion;  // empty when the kernel does not tell
  std::string driverDate;     // empty when the kernel does not tell

  friend auto operator<=>(const DisplayAdapter& a, const DisplayAdapter& b) {
    return std::tie(a.description, a.driverVersion, a.driverDate) <=>
           std::tie(b.description, b.driverVersion, b.driverDate);
  }
  friend bool operator==(const DisplayAdapter&, const DisplayAdapter&) = default;
};

// The DRM cards under `drmClass` (normally /sys/class/drm), each described by its kernel
// driver's name and PCI ids, with the driver module's version where it has one.
std::set<DisplayAdapter> ListDisplayAdapters(
    const std::filesystem::path& drmClass = "/sys/class/drm");

// One line of the header's adapter list.
std::string DescribeDisplayAdapter(const DisplayAdapter& adapter);

struct MemoryStatus {
  std::uint64_t availablePhysical = 0;
  std::uint64_t totalPhysical = 0;
  std::uint64_t availableVirtual = 0;  // of this process's address space
  std::uint64_t totalVirtual = 0;
};

MemoryStatus ReadMemoryStatus();

// The amount in the largest unit it reaches: "3GB", "12MB", "1KB" (integer quotients) or
// "1023 bytes".
std::string FormatMemoryAmount(std::uint64_t bytes);

}  // namespace apputils
