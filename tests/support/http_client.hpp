// A small blocking HTTP/1.1 client for tests: well-formed requests with the
// server's own Host header by default, and raw bytes for hostile ones.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  unsigned status = 0;                        // 0 when the server closed without answering
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const;
  boost::json::value json() const;
};

class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port) : port_(port) {}

  Response get(const std::string& target, const Headers& headers = {}) const;
  // Sends `body` as JSON unless the headers name another Content-Type (an
  // empty value leaves the header out).
  Response send(const std::string& method, const std::string& target, const std::string& body = {},
                const Headers& headers = {}) const;
  Response post_json(const std::string& target, const boost::json::value& body) const;

  // Writes `bytes` as they are and reads one reply.
  Response raw(const std::string& bytes) const;

  std::uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::uint16_t port_;
};

}  // namespace qm::test
