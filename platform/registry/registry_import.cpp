#include "platform/registry/registry_import.h"

#include <algorithm>
#include <string>

#include "platform/registry/registry_error.h"
#include "platform/registry/registry_hive_cache.h"
#include "platform/registry/registry_keys.h"
#include "platform/registry/registry_locations.h"

namespace platform::registry {
namespace {

struct Step {
  HKEY root;
  std::u16string path;
  const Section* section;
};

// Refuses the file as a whole before anything changes.
std::vector<Step> CheckAll(const std::vector<Section>& sections) {
  std::vector<Step> steps;
  steps.reserve(sections.size());
  for (const auto& section : sections) {
    auto split = regfile::SplitRoot(section.path);
    if (!split) Fail(ERROR_INVALID_PARAMETER);
    auto& [root, path] = *split;
    if (path.empty() && section.remove) Fail(ERROR_ACCESS_DENIED);  // a whole hive
    if (!path.empty() && (!IsValidKeyNames(path) || !IsValidDepth(path))) Fail(ERROR_INVALID_PARAMETER);
    const auto badName = [](const Value& value) {
      return value.name.size() > kMaxValueName || !IsStorableName(value.name);
    };
    if (std::ranges::any_of(section.values, badName)) Fail(ERROR_INVALID_PARAMETER);
    steps.push_back({root, std::move(path), &section});
  }
  return steps;
}

void ApplyStep(HiveChange& hives, const Step& step) {
  const auto locations = Locations(step.root, step.path);
  const auto found = std::ranges::find_if(
      locations, [&](const Location& location) { return hives.Read(location.hive).contains(location.path); });
  if (step.section->remove) {
    if (found != locations.end()) EraseTree(hives.Write(found->hive), found->path, false);
    return;
  }
  // Values go to the copy that exists; a new key of HKEY_CLASSES_ROOT to the machine's classes.
  const Location& target = found != locations.end() ? *found : locations.back();
  Section copy = *step.section;  // the change may start over, so the file's sections stay whole
  Apply(hives.Write(target.hive), target.path, std::move(copy));
}

}  // namespace

LSTATUS ImportSections(const std::vector<Section>& sections) {
  return Guard([&]() -> LSTATUS {
    const auto steps = CheckAll(sections);
    const bool user = std::ranges::any_of(steps, [](const Step& s) { return s.root == HKEY_CURRENT_USER; });
    const bool machine = std::ranges::any_of(steps, [](const Step& s) { return s.root == HKEY_LOCAL_MACHINE; });
    // The hives named are locked from the start; the classes' hives as the change finds it needs them.
    std::vector<Hive> locked;
    if (user) locked.push_back(Hive::User);
    if (machine) locked.push_back(Hive::Machine);
    ModifyHives(locked, [&](HiveChange& hives) {
      for (const auto& step : steps) ApplyStep(hives, step);
    });
    return ERROR_SUCCESS;
  });
}

}  // namespace platform::registry
