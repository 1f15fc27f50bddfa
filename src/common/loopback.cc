/*
 * Matches the literal name, then tries the text as an IPv4 and an IPv6 address, without any name
 * lookup.
 */
#include "common/loopback.h"

#include <arpa/inet.h>

namespace zorvane {

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace zorvane
