// A scripted HTTP/1.1 server on loopback that stands in for an outside API
// (the model gateway, the Messages API, publishing platforms): each request
// is recorded and answered with the next scripted reply, streamed piece by
// piece as chunks, optionally left hanging until the client goes away.
// Plain HTTP, or HTTPS with a certificate of the test's own.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace qm::test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const;
  boost::json::value json() const;
};

struct FakeReply {
  unsigned status = 200;
  std::string content_type = "text/event-stream";
  // Each piece is written and flushed on its own; empty pieces are skipped.
  std::vector<std::string> pieces;
  // Made when the pieces are sent, one after the other, until nothing.
  std::function<std::optional<std::string>()> generate;
  // Chunked transfer encoding; otherwise the whole body with Content-Length.
  bool chunked = true;
  // After the pieces, send nothing more until the client goes away.
  bool hang = false;
  // Send nothing at all, not even the header, until the client goes away:
  // a server that took the request and is still loading its model.
  bool silent = false;
  // Waited before each piece after the first, as a slow model streams.
  std::chrono::milliseconds pause{0};
};

struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

class FakeServer {
 public:
  // Serves HTTPS with `tls` when given, plain HTTP otherwise.
  explicit FakeServer(std::optional<TlsIdentity> tls = std::nullopt);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Queues a reply; each request takes the next one, and a request finding
  // none gets a 500 at once, its body naming the request ("fake server: no
  // scripted reply for request 3, POST /v1/chat/completions").
  void script(FakeReply reply);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" (or https).
  std::string base() const;

  std::vector<RecordedRequest> requests() const;
  // The SNI names of the TLS handshakes that succeeded.
  std::vector<std::string> server_names() const;

  // Wait (at most `limit`) until so many requests have arrived, or so many
  // hanging replies have seen their client go away.
  bool wait_for_requests(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10)) const;
  bool wait_for_hangups(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10)) const;

  struct State;

 private:
  std::unique_ptr<boost::asio::io_context> context_;
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Body pieces of at most `size` bytes, cut wherever the bytes fall (inside
// lines and inside UTF-8 sequences alike).
std::vector<std::string> cut_pieces(std::string_view body, std::size_t size);

// A self-signed certificate for `dns_name` with its key, made at run time.
TlsIdentity make_self_signed(const std::string& dns_name);

}  // namespace qm::test
