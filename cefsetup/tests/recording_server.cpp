/*
 * Accepts connections one at a time on a background thread, records the first line each one sent,
 * replies with the fixed page and closes. The socket is listening before the constructor returns,
 * so a client may connect at once. The request list is shared between the serving thread and
 * callers under the mutex.
 */
#include "cefsetup/tests/recording_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace cefsetup::testing {

RecordingServer::RecordingServer(std::string page) : page_(std::move(page)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listener_, 8), 0);
  socklen_t length = sizeof address;
  // Port 0 was bound, so the system picked a free one, which is read back here.
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started in the body because mutex_ and requests_ are declared after thread_ and would not be
  // constructed yet in the initialiser list.
  thread_ = std::thread([this] { Serve(); });
}

RecordingServer::~RecordingServer() {
  shutdown(listener_, SHUT_RDWR);  // ends the accept
  // Joining before the close keeps Serve from accepting on a closed or reused descriptor.
  thread_.join();
  close(listener_);
}

std::vector<std::string> RecordingServer::Requests() {
  std::lock_guard guard(mutex_);
  return requests_;
}

void RecordingServer::Serve() {
  for (;;) {
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string request;
    char buffer[4096];
    // The blank line may be split across reads, so the search covers all the text gathered so far.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard guard(mutex_);
      requests_.push_back(request.substr(0, request.find("\r\n")));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(page_.size()) + "\r\n\r\n" + page_;
    (void)!write(connection, reply.data(), reply.size());
    close(connection);
  }
}

}  // namespace cefsetup::testing
