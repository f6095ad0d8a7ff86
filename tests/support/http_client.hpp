// A small blocking HTTP/1.1 client for tests: well-formed requests with the
// server's own Host header by default, and raw bytes for hostile ones.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  unsigned status = 0;                         // 0 when the server closed without answering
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

// One connection for hostile clients: bytes written when and as the test
// likes, and whatever comes back read until the server closes.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Writes `bytes`; false once the server has closed or reset the connection.
  bool write(std::string_view bytes);
  // Ends the sending side; the server sees the end of the request bytes.
  void finish_sending();
  // Everything received until the server closes (then "<closed>" is
  // appended) or until `wait` has passed.
  std::string read_until_closed(std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
};

}  // namespace qm::test
