// The HTTP/1.1 server: a listener on one address and one coroutine per
// connection that reads requests, checks them and runs their handlers.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace qm::http {

// Largest request body read for a route; larger ones are refused with 413.
inline constexpr std::size_t max_body_bytes = 2'097'152;

// A client gets this long to send a whole request (headers and body) or to
// start the next one on a kept-alive connection; one that stalls is dropped.
inline constexpr std::chrono::seconds default_request_time_limit{30};

class Server {
 public:
  Server(boost::asio::io_context& context, Router router,
         std::chrono::steady_clock::duration request_time_limit = default_request_time_limit);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Resolves `host`:`port` and binds to the first address that accepts.
  // Answers the bound port (useful with port 0), or the error text.
  std::expected<std::uint16_t, std::string> listen(const std::string& host, std::uint16_t port);

  // Starts accepting connections on the io_context.
  void start();

  struct State;  // the listener, the routes and the own host names

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::http
