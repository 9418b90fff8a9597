#include "support/loopback_socket.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace wendral::test_support {
namespace {

#if defined(_WIN32)
using socket_length = int;

std::intptr_t open_socket() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  const SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return sock == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(sock);
}

void close_socket(std::intptr_t sock) { ::closesocket(static_cast<SOCKET>(sock)); }
#else
using socket_length = socklen_t;

std::intptr_t open_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

void close_socket(std::intptr_t sock) { ::close(static_cast<int>(sock)); }
#endif

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

SilentListener::SilentListener() : socket_(open_socket()) {
  sockaddr_in address = loopback(0);
  socket_length length = sizeof address;
  if (socket_ < 0 ||
      ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_, 8) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (socket_ >= 0) close_socket(socket_);
    throw std::runtime_error("SilentListener: cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { close_socket(socket_); }

bool accepts_connections(int port) {
  const std::intptr_t sock = open_socket();
  if (sock < 0) return false;
  const sockaddr_in address = loopback(port);
  const bool connected =
      ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close_socket(sock);
  return connected;
}

}  // namespace wendral::test_support
