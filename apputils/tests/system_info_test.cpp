/*
 * Checks the texts and figures that describe the machine: memory amounts, the system line, the
 * memory status and the display adapters. The system and memory tests run against the live kernel,
 * so they compare with uname or check relations between values. The adapter test builds a small
 * sysfs-like tree in a temporary folder and passes its path in, which makes exact results
 * possible.
 */
#include "apputils/system_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>

#include "platform/testing/temp_registry.h"

namespace apputils {
namespace {

namespace fs = std::filesystem;

TEST(SystemInfoTest, MemoryAmountIsWrittenInTheLargestUnitItReaches) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // Amounts are cut down, not rounded: 1536 bytes is 1KB, and one byte short of 1MB is 1023KB. GB
  // is the largest unit, so 5 * 2^40 bytes gives 5120GB.
  const Case cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1KB"},
      {1536, "1KB"},
      {(1u << 20) - 1, "1023KB"},
      {1u << 20, "1MB"},
      {(std::uint64_t{1} << 30) - 1, "1023MB"},
      {std::uint64_t{1} << 30, "1GB"},
      {(std::uint64_t{5} << 40) + 12345, "5120GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, FormatMemoryAmount(c.bytes)) << c.bytes;
}

TEST(SystemInfoTest, SystemDescriptionNamesBitnessAndKernelRelease) {
  utsname uts{};
  ASSERT_EQ(0, uname(&uts));
  const std::string text = DescribeSystem();
  const std::string tail = std::string(" 64-bit [Version: ") + uts.release + "]";
  // Stops the test if the text is too short; otherwise the subtraction below would wrap round and
  // substr would throw. It also requires at least two characters before the tail.
  ASSERT_GT(text.size(), tail.size() + 1) << text;
  EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << text;
}

TEST(SystemInfoTest, MemoryStatusComesFromTheKernel) {
  const MemoryStatus memory = ReadMemoryStatus();
  EXPECT_GT(memory.totalPhysical, 0u);
  EXPECT_LE(memory.availablePhysical, memory.totalPhysical);
  EXPECT_GT(memory.availableVirtual, 0u);
  // Strictly less, because the running test already occupies some address space.
  EXPECT_LT(memory.availableVirtual, memory.totalVirtual);
}

void WriteFile(const fs::path& path, const std::string& text) {
  // An ofstream does not create folders, so the parents have to exist first.
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(SystemInfoTest, DisplayAdaptersAreTheDrmCardsWithTheirDrivers) {
  const platform::testing::TempRegistry temp;
  const fs::path sys = temp.dir() / "sys";
  WriteFile(sys / "module/i915/version", "1.6.0\n");
  fs::create_directories(sys / "bus/pci/drivers/i915");
  // The version file belongs to the module, so it is reached from a card through device, driver
  // and module links in turn.
  fs::create_directory_symlink(sys / "module/i915", sys / "bus/pci/drivers/i915/module");
  // Two devices with equal IDs and the same driver, to show that equal adapters merge in the
  // resulting set.
  for (const char* pci : {"0000:00:02.0", "0000:00:03.0"}) {
    const fs::path device = sys / "devices" / pci;
    WriteFile(device / "vendor", "0x8086\n");
    WriteFile(device / "device", "0x3e9b\n");
    fs::create_directory_symlink(sys / "bus/pci/drivers/i915", device / "driver");
  }
  // Each card's "device" links to its bus device; connectors and render nodes are not cards.
  const fs::path drm = sys / "class/drm";
  // An empty second member means that the node gets no device link. The first entry spells out
  // std::pair so that the list's element type can be deduced.
  for (const auto& [node, pci] : {std::pair{"card0", "0000:00:02.0"}, {"card0-HDMI-A-1", ""},
                                  {"renderD128", "0000:00:02.0"}, {"card1", "0000:00:03.0"}}) {
    fs::create_directories(drm / node);
    if (*pci) fs::create_directory_symlink(sys / "devices" / pci, drm / node / "device");
  }
  fs::create_directories(drm / "card2/device");  // no driver bound
  // A plain file among the nodes, which must not be listed as an adapter.
  WriteFile(drm / "version", "drm 1.1.0 20060810\n");

  // card0 and card1 both give i915 with 8086:3e9b and merge into one entry. card2 has no driver,
  // so it goes by its node name with an empty version.
  const std::set<DisplayAdapter> adapters = ListDisplayAdapters(drm);
  const std::set<DisplayAdapter> expected = {
      {"card2", "", ""},
      {"i915 [8086:3e9b]", "1.6.0", ""},
  };
  EXPECT_EQ(expected, adapters);
  EXPECT_EQ("i915 [8086:3e9b], driver version: 1.6.0",
            DescribeDisplayAdapter({"i915 [8086:3e9b]", "1.6.0", ""}));
  EXPECT_EQ("card2", DescribeDisplayAdapter({"card2", "", ""}));
  // A missing folder gives an empty set, not an exception.
  EXPECT_TRUE(ListDisplayAdapters(temp.dir() / "missing").empty());
}

}  // namespace
}  // namespace apputils
