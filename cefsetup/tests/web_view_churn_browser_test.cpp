// 200 views made and released one after another in one process: the process's memory and file
// descriptors end where they were after the first view (within 10%). Prints both figures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cefsetup/tests/web_view_fixture.h"

namespace cefsetup::testing {
namespace {

struct Usage {
  long residentKiB = 0;
  long descriptors = 0;
};

Usage Measure() {
  Usage usage;
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages >> pages;  // size, then resident
  usage.residentKiB = pages * (sysconf(_SC_PAGESIZE) / 1024);
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++usage.descriptors;
  return usage;
}

TEST_F(WebViewBrowserTest, TwoHundredViewsComeAndGoWithoutGrowth) {
  constexpr int kViews = 200;
  Usage first;
  for (int i = 1; i <= kViews; ++i) {
    auto view = CreateView({libwebview::api::view::ContextMenuMode::AllMenus, false, true});
    ASSERT_TRUE(view);
    Load(*view, server_.Url());
    const auto destroyed = Watch(view->OnBrowserDestroyed(dispatcher_));
    view.reset();  // closes the browser
    shells_.clear();
    ASSERT_TRUE(PumpUntil([&] { return destroyed->resolved; })) << "view " << i;
    if (i == 1) first = Measure();
  }
  PumpUntil([] { return false; }, std::chrono::seconds(1));
  const Usage last = Measure();
  std::printf("after view 1: %ld KiB resident, %ld descriptors\n", first.residentKiB, first.descriptors);
  std::printf("after view %d: %ld KiB resident, %ld descriptors\n", kViews, last.residentKiB, last.descriptors);
  EXPECT_LE(last.residentKiB, first.residentKiB * 11 / 10);
  EXPECT_LE(last.descriptors, first.descriptors * 11 / 10);
}

}  // namespace
}  // namespace cefsetup::testing
