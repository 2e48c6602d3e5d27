/*
 * Maps the handle functions onto CFtpClient, converting UTF-16 text to UTF-8 on the way. A caller
 * runs OpenSession, then Connect, then uses the connection for directories, sizes and files.
 * Errors are not caught here, so the client's NetworkException reaches the caller.
 */
#include "ftppush/netmanager/handles.h"

#include "platform/text_conversion.h"

namespace netmanager {

std::shared_ptr<CNetworkSession> OpenSession(const std::u16string& agent) {
  return std::make_shared<CNetworkSession>(agent);
}

std::shared_ptr<CFtpConnection> Connect(const std::shared_ptr<CNetworkSession>& session,
                                        const std::u16string& server, std::uint16_t port,
                                        const std::u16string& user, const std::u16string& password,
                                        std::uint32_t flags, std::chrono::milliseconds timeout,
                                        CFtpClient::CancelCheck cancelled) {
  // The client connects and logs in while it is being constructed, so on failure no connection
  // handle comes into being.
  auto client = std::make_unique<CFtpClient>(platform::Utf16ToUtf8(server), port,
                                             platform::Utf16ToUtf8(user),
                                             platform::Utf16ToUtf8(password), timeout, std::move(cancelled));
  // Fixes passive or active mode for all files opened through this connection.
  return std::make_shared<CFtpConnection>(std::move(client), session,
                                          (flags & INTERNET_FLAG_PASSIVE) != 0);
}

void CreateDirectory(CFtpConnection& connection, const std::u16string& path) {
  connection.Client().MakeDirectory(platform::Utf16ToUtf8(path));
}

std::optional<std::uint64_t> FileSize(CFtpConnection& connection, const std::u16string& path) {
  return connection.Client().Size(platform::Utf16ToUtf8(path));
}

void OpenFile(CFtpFile& file, const std::u16string& path) {
  file.OpenForWriting(platform::Utf16ToUtf8(path));
}

}  // namespace netmanager
