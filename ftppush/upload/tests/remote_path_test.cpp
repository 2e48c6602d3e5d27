#include "ftppush/upload/remote_path.h"

#include <gtest/gtest.h>

namespace ftppush {
namespace {

TEST(RemotePathTest, PlacesEachFileRelativeToTheBaseUnderTheRemoteDirectory) {
  struct Case {
    std::u16string remote, file, base, expected;
  } const cases[] = {
      {u"pub", u"C:\\out\\a\\b.txt", u"C:\\Out", u"pub/a/b.txt"},
      {u"pub", u"C:\\Out\\c.txt", u"C:\\Out", u"pub/c.txt"},
      // another drive keeps the full path
      {u"pub", u"D:\\x\\c.txt", u"C:\\Out", u"pub/D:/x/c.txt"},
      // POSIX paths share the empty drive
      {u"site", u"/home/anna/site/img/logo.png", u"/home/anna/site", u"site/img/logo.png"},
      {u"", u"/home/anna/site/index.html", u"/home/anna/site/", u"index.html"},
      {u"/abs//dir/", u"/a/b/c.txt", u"/a", u"/abs/dir/b/c.txt"},
      // a file outside the base climbs out of it
      {u"pub", u"/a/x/f.txt", u"/a/b/c", u"pub/../../x/f.txt"},
      {u"pub", u"/a/f.txt", u"", u"pub/a/f.txt"},
      // network paths: same server (ignoring case), another server, or only one of them
      {u"pub", u"\\\\Srv\\share\\f.txt", u"\\\\srv\\share", u"pub/f.txt"},
      {u"pub", u"\\\\other\\share\\f.txt", u"\\\\srv\\share", u"pub/other/share/f.txt"},
      {u"pub", u"\\\\srv\\share\\f.txt", u"C:\\share", u"pub/srv/share/f.txt"},
      // POSIX paths compare case-sensitively: "Site" is not the base's "site"
      {u"pub", u"/data/site/a.txt", u"/data/site", u"pub/a.txt"},
      {u"pub", u"/data/Site/a.txt", u"/data/site", u"pub/../Site/a.txt"},
      // a ':' after a separator is part of a name, not a drive
      {u"pub", u"/home/a:b/x.txt", u"/home", u"pub/a:b/x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file.begin(), c.file.end()));
    EXPECT_EQ(c.expected, RemotePath(c.remote, c.file, c.base));
  }
}

TEST(RemotePathTest, DotsAreResolvedWithinTheFolder) {
  struct Case {
    std::u16string relative;
    std::optional<std::u16string> expected;
  } const cases[] = {
      {u"a\\b.txt", u"a/b.txt"},
      {u"a/./../b.txt", u"b.txt"},
      {u"/abs/x", u"abs/x"},
      {u"..\\x\\f.txt", std::nullopt},
      {u"www/../../etc/hostname", std::nullopt},
      {u"a/..", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.relative.begin(), c.relative.end()));
    EXPECT_EQ(c.expected, ResolveDots(c.relative));
  }
}

TEST(RemotePathTest, ParentIsTheTextBeforeTheLastSlash) {
  EXPECT_EQ(u"pub/a", RemoteParent(u"pub/a/b.txt"));
  EXPECT_EQ(u"", RemoteParent(u"b.txt"));
  EXPECT_EQ(u"", RemoteParent(u"/b.txt"));
}

}  // namespace
}  // namespace ftppush
