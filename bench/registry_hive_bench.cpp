// Loading a large hive file (about 50 MB, a mix of texts, numbers, hex and non-ASCII names):
//   BM_LoadHive_By_RegistryStore: the store's first read of the hive, as a program's first
//     registry call makes it (read, check, parse, index every key and value).
//   BM_LoadHive_By_LinesIntoStrings: the floor, reading the same file line by line into strings.
// Then the peak memory of a process that does only one of them, against the file's size.
// Goals: the store's load within 5x the floor's time, its peak memory within 4x the file's size.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_file.h"
#include "platform/testing/temp_dir.h"
#include "platform/text_conversion.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::regfile::Section;
using platform::regfile::Value;

constexpr int kProducts = 500;
constexpr int kComponents = 100;
constexpr double kTimeGoal = 5;
constexpr double kMemoryGoal = 4;

std::vector<BYTE> Utf16(const std::u16string& text, bool terminate = true) {
  std::vector<BYTE> bytes;
  for (const char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminate) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

std::vector<BYTE> Number(unsigned long long number, std::size_t size) {
  std::vector<BYTE> bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<BYTE>(number >> (8 * i)));
  return bytes;
}

std::u16string U(const std::string& text) { return platform::Utf8ToUtf16(text); }

// The key path of one component, below HKEY_CURRENT_USER. The numbers are padded, so that the file
// lists the keys in the order the store writes them.
std::string ComponentPath(int product, int component) {
  char path[64];
  std::snprintf(path, sizeof path, "Software\\Brimlow Bench\\Product %04d\\Component %03d", product, component);
  return path;
}

std::string GenerateHive() {
  std::vector<Section> sections;
  for (int p = 0; p < kProducts; ++p) {
    for (int c = 0; c < kComponents; ++c) {
      const std::string id = std::to_string(p) + "-" + std::to_string(c);
      Section section{U("HKEY_CURRENT_USER\\" + ComponentPath(p, c)), false, {}};
      auto& v = section.values;
      v.push_back({u"", false, REG_SZ, Utf16(U("Component " + id))});
      v.push_back({u"DisplayName", false, REG_SZ, Utf16(U("Brimlow component " + id + " of the bench product"))});
      v.push_back({u"InstallLocation", false, REG_SZ,
                   Utf16(U("/opt/brimlow/product-" + std::to_string(p) + "/component-" + id + "/share/resources"))});
      v.push_back({u"Version", false, REG_DWORD, Number(static_cast<unsigned>(p * 1000 + c), 4)});
      v.push_back({u"Enabled", false, REG_DWORD, Number(static_cast<unsigned>(c % 2), 4)});
      v.push_back({u"LastRun", false, REG_QWORD, Number(0x01DA2B3C4D5E6F70ULL + static_cast<unsigned>(c), 8)});
      std::vector<BYTE> placement;
      for (int i = 0; i < 44; ++i) placement.push_back(static_cast<BYTE>(p + c + i));
      v.push_back({u"WindowPlacement", false, REG_BINARY, placement});
      v.push_back({u"DataPath", false, REG_EXPAND_SZ, Utf16(U("%HOME%/.local/share/brimlow/" + id))});
      v.push_back({u"Recent", false, REG_MULTI_SZ, Utf16(U("first " + id + '\0' + "second " + id + '\0') + u'\0')});
      v.push_back({u"\u00D6ffnen mit", false, REG_SZ, Utf16(u"\u00DCbersicht \u2013 Dateien")});
      for (int i = 0; i < 6; ++i) {
        v.push_back({U("Setting" + std::to_string(i)), false, REG_SZ, Utf16(U("value " + std::to_string(i * c)))});
      }
      sections.push_back(std::move(section));
    }
  }
  return platform::regfile::Format(sections);
}

// Copies of the hive under two names, so that every load is a first load of its file.
struct Fixture {
  platform::testing::TempDir dir{"registry-bench"};
  fs::path hive = dir.path() / "a" / "user.reg";
  fs::path other = dir.path() / "b" / "user.reg";
};

Fixture& Files() {
  static Fixture fixture;
  return fixture;
}

// Loads the hive in `folder` through the store and checks that the last key is there.
bool LoadThroughStore(const fs::path& folder) {
  ::setenv("BRIMLOW_REGISTRY_DIR", folder.c_str(), 1);
  HKEY key = nullptr;
  const auto path = U(ComponentPath(kProducts - 1, kComponents - 1));
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  const bool found = RegQueryValueExW(key, u"setting5", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found && size == Utf16(U("value " + std::to_string(5 * (kComponents - 1)))).size();
}

std::size_t LinesIntoStrings(const fs::path& file, std::vector<std::string>* lines) {
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines->push_back(std::move(line));
  return lines->size();
}

void BM_LoadHive_By_RegistryStore(benchmark::State& state) {
  static bool other = false;  // across repetitions too: the store keeps the file it read last
  for (auto _ : state) {
    other = !other;
    if (!LoadThroughStore((other ? Files().other : Files().hive).parent_path())) {
      state.SkipWithError("the store did not load the hive");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(fs::file_size(Files().hive)));
}
BENCHMARK(BM_LoadHive_By_RegistryStore)->Unit(benchmark::kMillisecond);

void BM_LoadHive_By_LinesIntoStrings(benchmark::State& state) {
  const auto expected = static_cast<std::size_t>(
      std::count(std::istreambuf_iterator<char>(std::ifstream(Files().hive, std::ios::binary).rdbuf()), {}, '\n'));
  for (auto _ : state) {
    std::vector<std::string> lines;
    if (LinesIntoStrings(Files().hive, &lines) != expected) {
      state.SkipWithError("lines missing");
      return;
    }
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(fs::file_size(Files().hive)));
}
BENCHMARK(BM_LoadHive_By_LinesIntoStrings)->Unit(benchmark::kMillisecond);

long PeakKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The peak memory (kB) of a fresh process that does only `job` on `file`; VmHWM starts anew at exec.
long MeasureInChild(const char* job, const fs::path& file) {
  const fs::path out = Files().dir.path() / "peak.txt";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>("--peak"), const_cast<char*>(job),
                             const_cast<char*>(file.c_str()), const_cast<char*>(out.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = -1;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  long peak = -1;
  std::ifstream(out) >> peak;
  return peak;
}

int RunChild(const std::string& job, const fs::path& file, const fs::path& out) {
  bool done = true;
  if (job == "store") done = LoadThroughStore(file.parent_path());
  if (job == "floor") {
    std::vector<std::string> lines;
    done = LinesIntoStrings(file, &lines) > 0;
  }
  std::ofstream(out) << PeakKilobytes();
  return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--peak") == 0) return RunChild(argv[2], argv[3], argv[4]);

  const std::string text = GenerateHive();
  for (const fs::path& file : {Files().hive, Files().other}) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  const double size = static_cast<double>(text.size());
  std::printf("hive: %.1f MB, %d keys\n", size / 1e6, kProducts * kComponents);

  const int status = brimlow::bench::RunAndPrintRatios(
      argc, argv, {{"BM_LoadHive_By_RegistryStore", "BM_LoadHive_By_LinesIntoStrings"}});
  std::printf("time goal: the store within %.0fx the floor (a ratio of at least %.2f above)\n", kTimeGoal,
              1 / kTimeGoal);

  const long idle = MeasureInChild("none", Files().hive);
  const long floor = MeasureInChild("floor", Files().hive);
  const long store = MeasureInChild("store", Files().hive);
  std::printf("peak memory: idle process %ld kB, floor %ld kB (%.2fx the file), store %ld kB (%.2fx the file)\n",
              idle, floor, floor * 1024.0 / size, store, store * 1024.0 / size);
  std::printf("memory goal: the store within %.0fx the file's size\n", kMemoryGoal);
  return status;
}
