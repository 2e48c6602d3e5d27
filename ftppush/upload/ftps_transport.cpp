// The FTPS transport: one libcurl easy handle, TLS on both channels, passive only.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/log/trivial.hpp>

#include "ftppush/curl/curl_easy.h"
#include "ftppush/upload/transport.h"
#include "ftppush/upload/local_file.h"
#include "platform/text_conversion.h"

namespace ftppush {
namespace {

static_assert(std::is_same_v<curl_off_t, std::int64_t>);

// Login attempts: this libcurl waits its full default (120 s) when explicit TLS meets an
// implicit-TLS server, so each attempt's connect phase (TCP, TLS, login) is bounded.
constexpr long kConnectTimeoutSeconds = 15;
// A transfer that moves less than a byte a second for this long has stalled.
constexpr long kStallSeconds = 60;
// For tests: a CA bundle to trust instead of the system's roots (libcurl ignores SSL_CERT_FILE).
constexpr const char* kCaBundleVariable = "FTPPUSH_CA_BUNDLE";

// What the read callback reads from, and how that went.
struct Source {
  std::FILE* file = nullptr;
  int error = 0;  // errno of a failed read
};

std::size_t ReadLocalFile(char* buffer, std::size_t size, std::size_t count, void* data) {
  if (size * count == 0) return 0;
  auto* source = static_cast<Source*>(data);
  const std::size_t read = std::fread(buffer, 1, size * count, source->file);
  if (read == 0 && std::ferror(source->file)) {
    source->error = errno;
    return CURL_READFUNC_ABORT;  // not the end of the file: the upload must not pass as complete
  }
  return read;
}

// The size query's reply lines, which libcurl would otherwise print on standard output.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// libcurl's verbose output, to the log at debug severity; never the password.
int LogVerbose(CURL*, curl_infotype type, char* data, std::size_t size, void*) {
  if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  std::string line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (type == CURLINFO_HEADER_OUT && line.rfind("PASS ", 0) == 0) line = "PASS ****";
  BOOST_LOG_TRIVIAL(debug) << (type == CURLINFO_HEADER_IN ? "ftps< " : type == CURLINFO_HEADER_OUT ? "ftps> " : "ftps: ")
                           << line;
  return 0;
}

bool IsSendOrReceiveError() {
  const auto last = curl::LastCurlError();
  return last && (last->first == curl_easy_strerror(CURLE_RECV_ERROR) ||
                  last->first == curl_easy_strerror(CURLE_SEND_ERROR));
}

// The size the server reports for the file just stored (SIZE): 0 when it does not have the file,
// nullopt when it has no SIZE command.
std::optional<std::uint64_t> ReportedSize(curl::curl_easy& easy) {
  easy.add<CURLOPT_UPLOAD>(0L);
  easy.add<CURLOPT_NOBODY>(1L);
  curl_off_t reported = -1;
  try {
    easy.perform();
    curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reported);
  } catch (const curl::curl_easy_exception& e) {
    if (e.code() != CURLE_REMOTE_FILE_NOT_FOUND) throw;
    BOOST_LOG_TRIVIAL(error) << "ftppush: the server does not have the file just stored";
    reported = 0;
  }
  easy.add<CURLOPT_NOBODY>(0L);
  easy.add<CURLOPT_UPLOAD>(1L);
  if (reported < 0) return std::nullopt;
  return static_cast<std::uint64_t>(reported);
}

class FtpsTransport : public Transport {
 public:
  FtpsTransport(const Login& login, Events events) : events_(std::move(events)) {
    easy_.add<CURLOPT_USE_SSL>(static_cast<long>(CURLUSESSL_ALL));
    easy_.add<CURLOPT_VERBOSE>(1L);
    easy_.add<CURLOPT_DEBUGFUNCTION>(&LogVerbose);
    // libcurl keeps copies of the texts it is given.
    easy_.add<CURLOPT_USERNAME>(platform::Utf16ToUtf8(login.user).c_str());
    easy_.add<CURLOPT_PASSWORD>(platform::Utf16ToUtf8(login.password).c_str());
    easy_.add<CURLOPT_FTPSSLAUTH>(static_cast<long>(CURLFTPAUTH_TLS));
    easy_.add<CURLOPT_UPLOAD>(1L);
    easy_.add<CURLOPT_SSL_VERIFYHOST>(2L);
    easy_.add<CURLOPT_SSL_VERIFYPEER>(1L);
    easy_.add<CURLOPT_FTP_CREATE_MISSING_DIRS>(static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    // TLS 1.2 at most: this libcurl's uploads over TLS 1.3 fail against servers that make the data
    // connection resume the control connection's session, and can end early, reported as success,
    // when a server sends session tickets on the data connection.
    easy_.add<CURLOPT_SSLVERSION>(static_cast<long>(CURL_SSLVERSION_DEFAULT) |
                                  static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    easy_.add<CURLOPT_CONNECT_ONLY>(1L);
    if (login.port != 21) easy_.add<CURLOPT_PORT>(static_cast<long>(login.port));
    easy_.add<CURLOPT_CONNECTTIMEOUT>(kConnectTimeoutSeconds);
    easy_.add<CURLOPT_LOW_SPEED_LIMIT>(1L);
    easy_.add<CURLOPT_LOW_SPEED_TIME>(kStallSeconds);
    if (const char* caBundle = std::getenv(kCaBundleVariable); caBundle && *caBundle)
      easy_.add<CURLOPT_CAINFO>(caBundle);
    // From the start, so a cancel also ends the login's waits (libcurl calls it at least once a second).
    easy_.add<CURLOPT_XFERINFODATA>(static_cast<void*>(this));
    easy_.add<CURLOPT_XFERINFOFUNCTION>(&FtpsTransport::TransferInfo);
    easy_.add<CURLOPT_NOPROGRESS>(0L);
    LogIn(login);
    easy_.add<CURLOPT_CONNECT_ONLY>(0L);
    easy_.add<CURLOPT_READFUNCTION>(&ReadLocalFile);
    easy_.add<CURLOPT_READDATA>(static_cast<void*>(&source_));
    easy_.add<CURLOPT_WRITEFUNCTION>(&Discard);
    easy_.add<CURLOPT_HEADERFUNCTION>(&Discard);
  }

  std::uint64_t Store(const CLocalFile& local, const std::u16string& remotePath) override {
    source_ = {local.Handle(), 0};
    easy_.add<CURLOPT_INFILESIZE_LARGE>(static_cast<curl_off_t>(local.Size()));
    const std::string remote = platform::Utf16ToUtf8(remotePath);
    easy_.add<CURLOPT_URL>(UrlOf(remote).c_str());
    storing_ = true;
    try {
      try {
        easy_.perform();
      } catch (const curl::curl_easy_exception&) {
        if (!IsSendOrReceiveError() || events_.cancelled()) throw;
        BOOST_LOG_TRIVIAL(info) << "ftppush: sending " << remote << " failed; trying once more";
        std::rewind(local.Handle());
        easy_.perform();
      }
    } catch (const curl::curl_easy_exception&) {
      storing_ = false;
      if (source_.error != 0) local.ThrowReadError(source_.error);
      throw;
    }
    storing_ = false;
    curl_off_t sent = -1;
    curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
    return static_cast<std::uint64_t>(std::max<curl_off_t>(sent, 0));
  }

  // Asked right after Store, on the URL it used.
  std::optional<std::uint64_t> StoredSize(const std::u16string&) override { return ReportedSize(easy_); }

 private:
  // Explicit TLS first except on 990, then the other; on 21 at last implicit TLS on 21.
  void LogIn(const Login& login) {
    std::string hostPart = platform::Utf16ToUtf8(login.host);
    if (hostPart.find(':') != std::string::npos) hostPart = "[" + hostPart + "]";  // an IPv6 address
    const bool implicitFirst = login.port == 990;
    const auto attempt = [&](const char* scheme) {
      base_ = scheme + hostPart;
      easy_.add<CURLOPT_URL>(base_.c_str());
      easy_.perform();
    };
    try {
      attempt(implicitFirst ? "ftps://" : "ftp://");
    } catch (const curl::curl_easy_exception& first) {
      // A certificate that does not verify came from a server speaking this TLS mode: the other
      // mode cannot help, and its failure would hide the reason.
      if (first.code() == CURLE_PEER_FAILED_VERIFICATION || events_.cancelled()) throw;
      BOOST_LOG_TRIVIAL(info) << "ftppush: FTPS login failed (" << first.what() << "); trying the other TLS mode";
      try {
        attempt(implicitFirst ? "ftp://" : "ftps://");
      } catch (const curl::curl_easy_exception& second) {
        if (login.port != 21 || second.code() == CURLE_PEER_FAILED_VERIFICATION || events_.cancelled()) throw;
        BOOST_LOG_TRIVIAL(info) << "ftppush: FTPS login failed (" << second.what() << "); trying implicit TLS on 21";
        easy_.add<CURLOPT_PORT>(21L);
        easy_.perform();
      }
    }
  }

  // The logged-in base URL with each segment of `remote` escaped.
  std::string UrlOf(const std::string& remote) {
    std::string url = base_;
    for (std::size_t start = 0;;) {
      const auto slash = remote.find('/', start);
      url += "/" + easy_.escape(remote.substr(start, slash - start));
      if (slash == std::string::npos) return url;
      start = slash + 1;
    }
  }

  // libcurl's transfer-info callback: progress of the file being stored; non-zero aborts on cancel.
  static int TransferInfo(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* self = static_cast<FtpsTransport*>(data);
    // Also called while logging in and asking for sizes: only a transfer has progress to show.
    if (self->storing_ && uploaded > 0) self->events_.progress(static_cast<std::uint64_t>(uploaded));
    return self->events_.cancelled() ? 1 : 0;
  }

  Events events_;
  curl::curl_easy easy_;
  std::string base_;
  Source source_;
  bool storing_ = false;
};

}  // namespace

std::unique_ptr<Transport> ConnectFtps(const Transport::Login& login, Transport::Events events) {
  return std::make_unique<FtpsTransport>(login, std::move(events));
}

}  // namespace ftppush
