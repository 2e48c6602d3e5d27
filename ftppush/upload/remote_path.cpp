/*
 * Turns local paths into server paths by text alone. The relative path comes from removing the
 * root both paths share, splitting the rest at either separator and putting a step up for each
 * base component that is not shared. The remote path puts the server folder in front and folds the
 * separators into '/'. Components of "." and ".." pass through both steps unchanged; resolving
 * them is a separate function that the others here do not call.
 */
#include "ftppush/upload/remote_path.h"

#include <algorithm>
#include <cwctype>
#include <string_view>
#include <vector>

namespace ftppush {
namespace {

// Case-insensitive by the process locale, as the system's comparison is.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return std::ranges::equal(a, b, [](char16_t x, char16_t y) {
    return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
  });
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsNetworkPath(std::u16string_view path) {
  // The two leading separators must be the same character: "//srv" counts, "\/srv" does not.
  return path.size() >= 2 && IsSeparator(path[0]) && path[1] == path[0];
}

std::vector<std::u16string_view> Components(std::u16string_view path) {
  std::vector<std::u16string_view> result;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is pushed without needing a separator
  // after it. Empty components are dropped: "a//b/" gives "a" and "b".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    if (i > start) result.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return result;
}

// The position of the ':' that ends a drive part ("C:"), npos when the path has none: a ':' after
// a separator belongs to a folder or file name.
std::size_t DriveColon(std::u16string_view path) {
  const auto colon = path.find(u':');
  if (colon == path.npos) return colon;
  // "C:\x" gives 1, while "/a:b" gives npos.
  return path.substr(0, colon).find_first_of(u"\\/") == path.npos ? colon : path.npos;
}

}  // namespace

std::u16string RelativePath(const std::u16string& file, const std::u16string& base) {
  if (base.empty()) return file;
  std::u16string_view fileRest;
  std::u16string_view baseRest;
  bool ignoreCase = true;
  const bool fileNetwork = IsNetworkPath(file);
  if (fileNetwork != IsNetworkPath(base)) return file;
  if (fileNetwork) {
    const auto fileEnd = file.find_first_of(u"\\/", 2);
    const auto baseEnd = base.find_first_of(u"\\/", 2);
    // The search starts behind the two leading separators, so for "\\srv\share\a" the name ends at
    // 5. Equal end positions mean names of equal length. A path with nothing after its server name
    // has no end position, and `file` is returned unchanged.
    if (fileEnd == std::u16string::npos || fileEnd != baseEnd ||
        !EqualIgnoringCase(std::u16string_view(file).substr(2, fileEnd - 2),
                           std::u16string_view(base).substr(2, baseEnd - 2))) {
      return file;
    }
    fileRest = std::u16string_view(file).substr(fileEnd);
    baseRest = std::u16string_view(base).substr(baseEnd);
  } else {
    const auto fileColon = DriveColon(file);
    const auto baseColon = DriveColon(base);
    ignoreCase = fileColon != file.npos || baseColon != base.npos;
    // No ':' means no drive: every POSIX path has the same, empty one.
    const auto fileDrive = std::u16string_view(file).substr(0, fileColon == file.npos ? 0 : fileColon);
    const auto baseDrive = std::u16string_view(base).substr(0, baseColon == base.npos ? 0 : baseColon);
    if (!EqualIgnoringCase(fileDrive, baseDrive)) return file;
    fileRest = std::u16string_view(file).substr(fileColon == file.npos ? 0 : fileColon + 1);
    baseRest = std::u16string_view(base).substr(baseColon == base.npos ? 0 : baseColon + 1);
  }

  const auto fileParts = Components(fileRest);
  const auto baseParts = Components(baseRest);
  std::size_t common = 0;
  // For "C:\Site\img\a.png" against "c:\site\css" one component is shared. The base has "css"
  // left, which gives one "..\", and the result is "..\img\a.png". Equal paths give an empty
  // result.
  while (common < fileParts.size() && common < baseParts.size() &&
         (ignoreCase ? EqualIgnoringCase(fileParts[common], baseParts[common]) : fileParts[common] == baseParts[common])) {
    ++common;
  }
  std::u16string result;
  for (std::size_t i = common; i < baseParts.size(); ++i) result += u"..\\";
  for (std::size_t i = common; i < fileParts.size(); ++i) {
    if (i > common) result += u'\\';
    result += fileParts[i];
  }
  return result;
}

std::optional<std::u16string> ResolveDots(std::u16string_view relativePath) {
  std::vector<std::u16string_view> kept;
  for (const auto part : Components(relativePath)) {
    if (part == u"..") {
      // Checked at each step, so a path that climbs out and comes back in is refused too. Within
      // bounds, "a/b/../c" becomes "a/c", and an empty input gives an empty text, not nullopt.
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (part != u".") {
      kept.push_back(part);
    }
  }
  std::u16string result;
  for (const auto part : kept) {
    if (!result.empty()) result += u'/';
    result += part;
  }
  return result;
}

std::u16string RemotePath(const std::u16string& remoteDirectory, const std::u16string& file,
                          const std::u16string& base) {
  const std::u16string joined =
      remoteDirectory.empty() ? RelativePath(file, base) : remoteDirectory + u"/" + RelativePath(file, base);
  std::u16string result;
  for (const char16_t c : joined) {
    if (!IsSeparator(c)) {
      // A separator is written only if the result does not already end in one: "/www/" with
      // "img\a.png" joins to "/www//img\a.png" and becomes "/www/img/a.png".
      result += c;
    } else if (result.empty() || result.back() != u'/') {
      result += u'/';
    }
  }
  return result;
}

std::u16string RemoteParent(const std::u16string& remotePath) {
  const auto slash = remotePath.rfind(u'/');
  // "a/b.txt" gives "a". "/b.txt" gives an empty text, the same as a path without any '/'.
  return slash == std::u16string::npos ? std::u16string() : remotePath.substr(0, slash);
}

}  // namespace ftppush
