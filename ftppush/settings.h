#pragma once
// The job handed to the upload engine: where to connect, who to log in as, which files to send.

#include <cstdint>
#include <string>
#include <vector>

namespace ftppush {

class CSettings {
 public:
  CSettings() = default;
  CSettings(const CSettings&) = default;
  CSettings(CSettings&&) = default;
  CSettings& operator=(const CSettings&) = default;
  CSettings& operator=(CSettings&&) = default;
  virtual ~CSettings() = default;

  // Directory on the server under which the files go; empty: the login directory.
  std::u16string remoteDirectory;
  std::u16string host;
  std::u16string user;
  std::u16string password;
  std::uint16_t port = 21;
  // Each file's remote path is its path relative to this directory.
  std::u16string localBaseDirectory;
  // Full local paths, in upload order. Empty: the job only connects and logs in.
  std::vector<std::u16string> files;
  // FTPS instead of plain FTP.
  bool secure = false;
};

}  // namespace ftppush
