// What both outgoing clients (Beast with OpenSSL on POSIX systems, WinHTTP on
// Windows) make of a request before sending it, and the failure texts they
// share.
#pragma once

#include <string>
#include <string_view>

#include "net/client.hpp"

namespace qm::net {

struct Target {
  std::string origin;  // what failure texts name
  bool secure = false;
  std::string host;  // for resolving, SNI and certificate checks; IPv6 without brackets
  std::string port;
  std::string authority;  // the Host header
  std::string path;       // path and query
};

Result<Target> parse_target(const std::string& url);

// Names the address by scheme, host and port alone: its path, query or user
// part may carry a key (a bot token, a webhook's secret).
Error sending_error(std::string_view origin, std::string_view detail, Error::Kind kind);

// Checks the method and every header field of the request; the failure
// names no header value, which may be a key.
Result<void> check_request(const Target& target, const Request& request);

}  // namespace qm::net
