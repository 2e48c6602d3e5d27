/*
 * Checks the FTP client over loopback against a test server: storing files, error codes, time
 * limits, cancelling, size queries and command text. Each test starts its own server, several with
 * options that make it stall, refuse or answer badly, and judges the outcome by the exception's
 * code and reply or by the files under the server's root. Constructing a client already connects
 * and logs in, so login failures come out of the constructor. A store is opened, written and
 * closed, or aborted after a failed write.
 */
#include "ftppush/netmanager/ftp_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ftppush/netmanager/network_exception.h"
#include "ftppush/netmanager/wininet_errors.h"
#include "ftppush/upload/tests/ftp_server.h"

namespace netmanager {
namespace {

using ftppush::testing::FtpServer;
using ftppush::testing::ReadFile;

// A view, not a copy. A temporary string passed in lives until the end of the full expression,
// which covers the Write call it is used in.
std::span<const std::byte> Bytes(const std::string& text) { return std::as_bytes(std::span(text)); }

// A loopback port nobody listens on: bound, never listening.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // The zeroed address leaves the port at 0, so bind picks a free one and getsockname tells
    // which. Keeping the socket open until the destructor holds the port for the whole test.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  std::uint16_t Port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST(FtpClientTest, StoresFilesOverPassiveAndActiveDataConnections) {
  FtpServer server;
  CFtpClient client("127.0.0.1", static_cast<std::uint16_t>(server.Port()), "anna", "secret");
  client.MakeDirectory("dir");
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive);
    const std::string name = passive ? "dir/passive.bin" : "dir/active.bin";
    // The name at the end makes the two files differ, so data stored under the wrong name would
    // show.
    const std::string content = std::string(100'000, 'x') + name;
    client.OpenStore(name, passive);
    // Two writes of unequal size go into one store; the comparison below needs both parts, in
    // order.
    client.Write(Bytes(content.substr(0, 1000)));
    client.Write(Bytes(content.substr(1000)));
    client.CloseStore();
    EXPECT_EQ(content, ReadFile(server.Root() / name));
  }
  // An existing directory is refused with the server's reply.
  try {
    client.MakeDirectory("dir");
    FAIL() << "MKD of an existing directory succeeded";
  } catch (const NetworkException& e) {
    EXPECT_EQ(ERROR_INTERNET_EXTENDED_ERROR, e.Code());
    // FTP replies that start with 5 are permanent refusals.
    EXPECT_EQ(u'5', e.ResponseText().at(0));
  }
}

TEST(FtpClientTest, FailuresCarryTheirWinInetCodes) {
  FtpServer server;
  const auto port = static_cast<std::uint16_t>(server.Port());
  const ClosedPort closed;
  struct Case {
    const char* what;
    std::uint16_t port;
    const char* password;
    DWORD code;
    std::u16string responseStart;
  } const cases[] = {
      {"wrong password", port, "wrong", ERROR_INTERNET_EXTENDED_ERROR, u"530"},
      {"nobody listening", closed.Port(), "secret", ERROR_INTERNET_CANNOT_CONNECT, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      CFtpClient client("127.0.0.1", c.port, "anna", c.password);
      ADD_FAILURE() << "logged in";
    } catch (const NetworkException& e) {
      EXPECT_EQ(c.code, e.Code());
      EXPECT_FALSE(e.ErrorText().empty());
      // Only the start is compared: "530" leaves the rest of the server's wording open, and an
      // empty start accepts any reply text.
      EXPECT_EQ(c.responseStart, e.ResponseText().substr(0, c.responseStart.size()));
    }
  }
}

TEST(FtpClientTest, ASilentServerEndsTheUploadAfterTheTimeOut) {
  FtpServer server({"--stall-after", "65536"});
  CFtpClient client("127.0.0.1", static_cast<std::uint16_t>(server.Port()), "anna", "secret",
                    std::chrono::seconds(1));
  client.OpenStore("big.bin", true);
  const std::string chunk(1 << 20, 'z');
  const auto start = std::chrono::steady_clock::now();
  try {
    // Socket buffers take in data even when the server has stopped reading, so the first writes
    // can succeed. The total of 256 x 1 MiB is meant to be far more than they hold, which makes a
    // later write wait and run into the 1 second time-out.
    for (int i = 0; i < 256; ++i) client.Write(Bytes(chunk));
    FAIL() << "256 MiB went to a server that stopped reading";
  } catch (const NetworkException& e) {
    EXPECT_EQ(ERROR_INTERNET_TIMEOUT, e.Code());
  }
  // A loose limit: it proves that the wait ends, not that it ends exactly on time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  client.AbortStore();
}

// A reply may not grow without end, however it arrives: fast and for ever, in empty lines, a byte at
// a time, or as one "ready in a moment" after another before the greeting.
TEST(FtpClientTest, AReplyIsBoundInSizeAndTime) {
  struct Case {
    const char* hostile;
    DWORD code;
  } const cases[] = {
      {"endless", ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"blank", ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"drip", ERROR_INTERNET_TIMEOUT},
      {"waiting", ERROR_INTERNET_TIMEOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostile);
    FtpServer server({"--hostile", c.hostile});
    const auto start = std::chrono::steady_clock::now();
    try {
      CFtpClient client("127.0.0.1", static_cast<std::uint16_t>(server.Port()), "anna", "secret",
                        std::chrono::seconds(2));
      ADD_FAILURE() << "logged in";
    } catch (const NetworkException& e) {
      EXPECT_EQ(c.code, e.Code());
    }
    // The 2 second time-out has to cover the whole wait. One that started again with each arriving
    // byte could run far past this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  }
}

TEST(FtpClientTest, TheCancelCheckEndsAWaitWithinItsSlice) {
  FtpServer server({"--hostile", "silent"});
  const auto start = std::chrono::steady_clock::now();
  // Turns true once 300 ms have passed since just before the client was built.
  const auto cancelled = [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); };
  try {
    CFtpClient client("127.0.0.1", static_cast<std::uint16_t>(server.Port()), "anna", "secret",
                      CFtpClient::kDefaultTimeout, cancelled);
    FAIL() << "logged in";
  } catch (const NetworkException& e) {
    EXPECT_EQ(ERROR_INTERNET_OPERATION_CANCELLED, e.Code());
  }
  // Leaves the client less than 300 ms after the check turns true to notice it and give up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
}

// A stranger that connects to the active data port first gets nothing; the server gets the file.
TEST(FtpClientTest, AnActiveDataConnectionIsTakenOnlyFromTheServer) {
  const ftppush::testing::ScratchFolder folder;
  const auto stranger = folder.Path() / "stranger.bin";
  FtpServer server({"--foreign-data", stranger.string()});
  CFtpClient client("127.0.0.1", static_cast<std::uint16_t>(server.Port()), "anna", "secret");
  const std::string content(100'000, 'a');
  // `false` selects an active connection: the client listens and the server connects to it, so
  // another program can reach the port first.
  client.OpenStore("active.bin", false);
  client.Write(Bytes(content));
  client.CloseStore();
  EXPECT_EQ(content, ReadFile(server.Root() / "active.bin"));
  // Without this check the empty content expected below would prove nothing about a connection
  // being turned away.
  EXPECT_TRUE(std::filesystem::exists(stranger));  // it did connect
  EXPECT_EQ("", ReadFile(stranger));
}

TEST(FtpClientTest, AServerThatEndsTheDataConnectionIsReportedWithItsReply) {
  FtpServer server({"--refuse-after", "100000", "--refuse-reply", "552 Quota exceeded."});
  CFtpClient client("127.0.0.1", static_cast<std::uint16_t>(server.Port()), "anna", "secret");
  client.OpenStore("full.bin", true);
  const std::string chunk(1 << 20, 'f');
  try {
    // The server gives up after 100000 bytes, but writes may still succeed for a while as buffers
    // fill. Sending up to 64 MiB makes the failure appear inside Write.
    for (int i = 0; i < 64; ++i) client.Write(Bytes(chunk));
    FAIL() << "64 MiB went to a server that ended the data connection";
  } catch (const NetworkException& e) {
    EXPECT_EQ(ERROR_INTERNET_EXTENDED_ERROR, e.Code());
    // The caller must see the reason the server gave, not just a broken data connection.
    EXPECT_EQ(u"552 Quota exceeded.", e.ResponseText());
  }
  client.AbortStore();
}

TEST(FtpClientTest, SizeIsWhatTheServerReports) {
  FtpServer server;
  CFtpClient client("127.0.0.1", static_cast<std::uint16_t>(server.Port()), "anna", "secret");
  client.OpenStore("s.bin", true);
  client.Write(Bytes("12345"));
  client.CloseStore();
  EXPECT_EQ(std::optional<std::uint64_t>(5), client.Size("s.bin"));
  // A missing file counts as size 0, while no value at all, as below, stands for a server that
  // does not report sizes.
  EXPECT_EQ(std::optional<std::uint64_t>(0), client.Size("missing.bin"));
  FtpServer withoutSize({"--no-size"});
  CFtpClient other("127.0.0.1", static_cast<std::uint16_t>(withoutSize.Port()), "anna", "secret");
  EXPECT_EQ(std::nullopt, other.Size("anything"));
}

TEST(FtpClientTest, RefusesCommandsThatWouldSmuggleALineBreak) {
  FtpServer server;
  CFtpClient client("127.0.0.1", static_cast<std::uint16_t>(server.Port()), "anna", "secret");
  // On the wire a line break ends a command, so the text after it would reach the server as a
  // second command, here a DELE.
  EXPECT_THROW(client.MakeDirectory("a\r\nDELE x"), NetworkException);
  // The refusal must leave the session usable: the same client goes on to make a folder.
  client.MakeDirectory("fine");
  EXPECT_TRUE(std::filesystem::is_directory(server.Root() / "fine"));
}

}  // namespace
}  // namespace netmanager
