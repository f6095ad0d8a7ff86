// The one outgoing HTTP client shared by every module that calls an outside
// service: http:// and https:// (verified against the system's certificate
// store, with SNI and host-name checks), one time limit for the whole
// exchange, bodies read whole or handed over chunk by chunk. Failures are
// typed (net::Error) and carry their sentence; a passed time limit reads
// "operation timed out".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::net {

inline constexpr std::string_view default_user_agent = "quillmere-app/0.1";

using Headers = std::vector<std::pair<std::string, std::string>>;

// The most of a reply's body that is read whole; a larger one is refused
// unread, so a broken or hostile server cannot fill the memory.
inline constexpr std::size_t reply_limit_bytes = 2'000'000;
// The most of an error reply that is read: its excerpt needs far less.
inline constexpr std::size_t error_excerpt_bytes = 64 * 1024;

struct Error {
  enum class Kind {
    invalid,    // the request cannot be sent as given: its URL, method or a header
    refused,    // nothing listens at the address: the connection was refused
    unreached,  // no answer came otherwise: resolving, connecting, TLS, or the request and reply header
    timeout,    // the exchange's time limit passed
    body,       // the reply's body broke off
    too_large,  // the reply's body passed the size its reader takes
  };
  Kind kind;
  std::string text;  // e.g. "error sending request for url (https://host): Connection refused"
};

template <class T>
using Result = std::expected<T, Error>;

struct Request {
  std::string method = "POST";
  std::string url;
  Headers headers;  // besides Host, User-Agent and Content-Length, which the client sets
  std::string body;
  // For everything from resolving the host to the last byte of the body.
  std::chrono::steady_clock::duration time_limit = std::chrono::seconds(30);
};

// A reply whose header has arrived; its body is read through it.
class Exchange {
 public:
  struct Impl;
  explicit Exchange(std::unique_ptr<Impl> impl);
  Exchange(Exchange&&) noexcept;
  Exchange& operator=(Exchange&&) noexcept;
  ~Exchange();

  unsigned status() const;
  // The code and its standard reason phrase, e.g. "401 Unauthorized".
  std::string status_line() const;

  // The next piece of the body as it arrives; nothing once the body is over.
  boost::asio::awaitable<Result<std::optional<std::string>>> next_chunk();
  // The rest of the body; an error of kind too_large, with nothing more
  // read, once it passes `limit` bytes.
  boost::asio::awaitable<Result<std::string>> read_all(std::size_t limit = reply_limit_bytes);
  // The first `limit` bytes of the rest of the body (fewer when it is
  // shorter or breaks off); what follows is left unread.
  boost::asio::awaitable<std::string> read_start(std::size_t limit = error_excerpt_bytes);

 private:
  std::unique_ptr<Impl> impl_;
};

// A status from 200 to 299.
inline bool is_success(unsigned status) { return status >= 200 && status <= 299; }

class Client {
 public:
  // `extra_root_pem` adds a trusted certificate to the system store; only
  // tests use it, to reach a loopback server with a certificate of their own.
  explicit Client(std::string user_agent = std::string(default_user_agent), std::string_view extra_root_pem = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& user_agent() const { return user_agent_; }

  // Sends the request and reads the reply's header. Call it, and read the
  // body, from a coroutine on a strand: the exchange's time limit and its
  // reads run on the caller's executor.
  boost::asio::awaitable<Result<Exchange>> send(Request request) const;

  struct Tls;

 private:
  std::string user_agent_;
  std::shared_ptr<Tls> tls_;
};

}  // namespace qm::net
