// Whether a host name or address stands for this machine's loopback interface.
#pragma once

#include <string>

namespace zorvane {

// "localhost", an IPv4 address in 127.0.0.0/8, or the IPv6 loopback address (without brackets).
bool is_loopback_host(const std::string& host);

}  // namespace zorvane
