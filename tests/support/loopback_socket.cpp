/*
 * Puts Winsock and POSIX sockets behind one integer handle, with the differences kept to the
 * helpers at the top and the open, close and accept functions. A server side goes through
 * open_tcp_socket, listen_on_loopback and accept_connection, a client side through open_tcp_socket
 * and connect_to_loopback. These report failure by their return value; only the SilentListener
 * constructor throws.
 */
#include "support/loopback_socket.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <stdexcept>

namespace wendral::test_support {
namespace {

#if defined(_WIN32)
using socket_length = int;
constexpr int SHUT_BOTH = SD_BOTH;
constexpr int SEND_FLAGS = 0;
SOCKET native(std::intptr_t sock) { return static_cast<SOCKET>(sock); }
#else
using socket_length = socklen_t;
constexpr int SHUT_BOTH = SHUT_RDWR;
constexpr int SEND_FLAGS = MSG_NOSIGNAL;  // a closed peer is a failed write, not a signal
int native(std::intptr_t sock) { return static_cast<int>(sock); }
#endif

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The largest piece one call moves: Winsock counts in int.
constexpr std::size_t MAX_PIECE = 1 << 20;

}  // namespace

#if defined(_WIN32)
std::intptr_t open_tcp_socket() {
  // Winsock must be started before any socket call. The static runs this once per process, even
  // with several threads, and keeps the result, so after a failed start each later call gives -1
  // too.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  const SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return sock == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(sock);
}

void close_socket(std::intptr_t sock) { ::closesocket(native(sock)); }

std::intptr_t accept_connection(std::intptr_t listener) {
  const SOCKET sock = ::accept(native(listener), nullptr, nullptr);
  return sock == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(sock);
}
#else
// SOCK_CLOEXEC keeps the socket out of programs the test starts, which could otherwise hold the
// port or connection open.
std::intptr_t open_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

void close_socket(std::intptr_t sock) { ::close(native(sock)); }

std::intptr_t accept_connection(std::intptr_t listener) {
  return ::accept4(native(listener), nullptr, nullptr, SOCK_CLOEXEC);
}
#endif

int listen_on_loopback(std::intptr_t sock, int backlog) {
  // Port 0 lets the system choose a free port; getsockname then overwrites address with the chosen
  // one. On failure the socket stays open and remains the caller's to close.
  sockaddr_in address = loopback(0);
  socket_length length = sizeof address;
  if (sock < 0 ||
      ::bind(native(sock), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(native(sock), backlog) != 0 ||
      ::getsockname(native(sock), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

bool connect_to_loopback(std::intptr_t sock, int port) {
  const sockaddr_in address = loopback(port);
  return sock >= 0 &&
         ::connect(native(sock), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void shut_down(std::intptr_t sock) { ::shutdown(native(sock), SHUT_BOTH); }

std::size_t receive_some(std::intptr_t sock, char* data, std::size_t size) {
  const auto n = ::recv(native(sock), data, static_cast<int>(std::min(size, MAX_PIECE)), 0);
  // An orderly end and an error both become 0, so a caller's read loop needs one test to stop.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// A send may take less than it was offered, so the loop goes on from where it stopped. 2,500,000
// bytes need at least three calls: 1,048,576 twice, then 402,848. After false, part of the data
// may already have gone out.
bool send_all(std::intptr_t sock, const char* data, std::size_t size) {
  while (size > 0) {
    const auto n =
        ::send(native(sock), data, static_cast<int>(std::min(size, MAX_PIECE)), SEND_FLAGS);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

SilentListener::SilentListener() : socket_(open_tcp_socket()) {
  port_ = listen_on_loopback(socket_, 8);
  if (port_ == 0) {
    if (socket_ >= 0) close_socket(socket_);
    throw std::runtime_error("SilentListener: cannot listen on loopback");
  }
}

SilentListener::~SilentListener() { close_socket(socket_); }

// Makes a real connection and drops it at once, so a server on that port sees a client. A
// connection waiting in the backlog counts as well, so a listener that never accepts still gives
// true while its backlog has room.
bool accepts_connections(int port) {
  const std::intptr_t sock = open_tcp_socket();
  if (sock < 0) return false;
  const bool connected = connect_to_loopback(sock, port);
  close_socket(sock);
  return connected;
}

}  // namespace wendral::test_support
