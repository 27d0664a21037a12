/*
 * Finds a server's accepted connections by walking /proc/self/fd, since the kernel lists each open
 * descriptor of the process there. Each socket's local address is compared with the wanted one,
 * and those that also have a peer are shut down.
 */
#include "sim/accepted_sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

struct LocalEnd {
  int family = AF_UNSPEC;  // AF_UNSPEC: any address
  unsigned char address[16] = {};
  int port = 0;
};

// IPv4 is tried before IPv6, and a host that is neither leaves AF_UNSPEC, so "localhost" matches
// on the port alone.
LocalEnd parse_local_end(const std::string& host, int port) {
  LocalEnd end;
  end.port = port;
  if (inet_pton(AF_INET, host.c_str(), end.address) == 1) {
    end.family = AF_INET;
  } else if (inet_pton(AF_INET6, host.c_str(), end.address) == 1) {
    end.family = AF_INET6;
  }
  return end;
}

// Both addresses are in network byte order and compare bytewise; only the port needs converting.
bool matches(const sockaddr_storage& local, const LocalEnd& end) {
  if (local.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(local);
    if (ntohs(in.sin_port) != end.port) return false;
    return end.family == AF_UNSPEC || (end.family == AF_INET && std::memcmp(&in.sin_addr, end.address, 4) == 0);
  }
  if (local.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(local);
    if (ntohs(in6.sin6_port) != end.port) return false;
    return end.family == AF_UNSPEC || (end.family == AF_INET6 && std::memcmp(&in6.sin6_addr, end.address, 16) == 0);
  }
  return false;
}

}  // namespace

void shutdown_accepted_sockets(const std::string& host, int port) {
  const LocalEnd end = parse_local_end(host, port);
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    char* rest = nullptr;
    const long fd = std::strtol(entry->d_name, &rest, 10);
    // Skips "." and "..", which are not numbers, and the descriptor of this listing itself.
    if (rest == entry->d_name || *rest != '\0' || fd == dirfd(dir)) continue;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // Fails for descriptors that are not sockets, such as plain files.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    if (!matches(local, end)) continue;
    sockaddr_storage peer{};
    // getsockname overwrote length with the size it used, so it is reset.
    length = sizeof peer;
    // Only connected sockets have a peer; the listening one is left alone.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    // The descriptor is not closed, so its number cannot be reused while a server thread still
    // holds it.
    shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  closedir(dir);
}

}  // namespace sim
