#include "http/server.hpp"

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>

#include "text/utf8.hpp"

namespace qm::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

struct Server::State {
  State(asio::io_context& context, Router router, std::chrono::steady_clock::duration request_time_limit)
      : context(context), router(std::move(router)), request_time_limit(request_time_limit), acceptor(context) {}
  asio::io_context& context;
  Router router;
  std::chrono::steady_clock::duration request_time_limit;
  tcp::acceptor acceptor;
  // The server answers only its own origin (DNS rebinding, cross-site requests).
  std::vector<std::string> own_hosts;
  std::vector<std::string> own_origins;
};

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr auto reply_time_limit = 30s;
constexpr std::size_t header_limit_bytes = 16 * 1024;
// The most a connection buffers at once: a whole header, or a piece of a
// body on its way into the request. The parser needs a chunk-size line whole,
// so without a cap a line of endless zeros would be buffered without end.
constexpr std::size_t read_buffer_bytes = 64 * 1024;

using Stream = beast::tcp_stream;
using Parser = bhttp::request_parser<bhttp::string_body>;

Method method_of(bhttp::verb verb) {
  switch (verb) {
    case bhttp::verb::get: return Method::get;
    case bhttp::verb::head: return Method::head;
    case bhttp::verb::post: return Method::post;
    case bhttp::verb::put: return Method::put;
    case bhttp::verb::delete_: return Method::del;
    default: return Method::other;
  }
}

// "application/json", with parameters, or any "application/...+json".
bool is_json_type(std::string_view content_type) {
  std::string type = text::ascii_lower(content_type.substr(0, content_type.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
  if (type == "application/json") return true;
  return type.starts_with("application/") && type.ends_with("+json");
}

bool is_listed(const std::vector<std::string>& list, std::string_view value) {
  for (const auto& entry : list)
    if (entry == value) return true;
  return false;
}

// Whether an API request may come from the workbench: its Origin, when
// sent, is the server's own, and so is the site the browser says it comes
// from. Browsers send no Origin on an image load, a link or a no-cors
// fetch, but they do send Sec-Fetch-Site; programs such as curl send
// neither and are let through. A navigation (a link opened in a tab, even
// one the page itself shows) never reaches the API: the page only fetches.
bool from_own_page(const bhttp::request_header<>& header, const std::vector<std::string>& own_origins) {
  if (auto mode = header.find("Sec-Fetch-Mode"); mode != header.end()) {
    if (text::ascii_lower(std::string_view(mode->value().data(), mode->value().size())) == "navigate") return false;
  }
  if (auto origin = header.find(bhttp::field::origin); origin != header.end()) {
    if (!is_listed(own_origins, std::string_view(origin->value().data(), origin->value().size()))) return false;
  }
  auto site = header.find("Sec-Fetch-Site");
  if (site == header.end()) return true;
  std::string_view value(site->value().data(), site->value().size());
  return value == "same-origin" || value == "none";
}

bool has_unread_body(const Parser& parser) { return !parser.is_done(); }

// Sends a reply; a HEAD request gets the same status and headers, no body.
asio::awaitable<bool> write_reply(Stream& stream, Reply& reply, bool head, bool keep_alive, unsigned version) {
  bhttp::response<bhttp::empty_body> header{static_cast<bhttp::status>(reply.status), version};
  if (!reply.content_type.empty()) header.set(bhttp::field::content_type, reply.content_type);
  // A reply is read as the type it says it is, never guessed from its bytes.
  header.set("X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : reply.headers) header.set(name, value);
  header.keep_alive(keep_alive);

  if (reply.stream && !head) {
    stream.expires_never();
    header.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> serializer{header};
    auto [error, written] = co_await bhttp::async_write_header(stream, serializer, use_tuple);
    if (error) co_return false;
    while (auto piece = co_await reply.stream()) {
      if (piece->empty()) continue;
      auto [chunk_error, chunk_written] =
          co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(*piece)), use_tuple);
      if (chunk_error) co_return false;
    }
    auto [last_error, last_written] = co_await asio::async_write(stream, bhttp::make_chunk_last(), use_tuple);
    co_return !last_error;
  }

  stream.expires_after(reply_time_limit);
  if (head || reply.stream) {
    // A 304 has no body, and no length of one.
    if (!reply.stream && reply.status != 304)
      header.content_length(reply.static_body ? reply.static_body->size() : reply.body.size());
    auto [error, written] = co_await bhttp::async_write(stream, header, use_tuple);
    co_return !error;
  }
  if (reply.static_body) {
    bhttp::response<bhttp::span_body<const char>> fixed{std::move(header)};
    fixed.body() = {reply.static_body->data(), reply.static_body->size()};
    fixed.prepare_payload();
    auto [error, written] = co_await bhttp::async_write(stream, fixed, use_tuple);
    co_return !error;
  }
  bhttp::response<bhttp::string_body> full{std::move(header)};
  full.body() = std::move(reply.body);
  full.prepare_payload();
  auto [error, written] = co_await bhttp::async_write(stream, full, use_tuple);
  co_return !error;
}

// Lets the server take its port back at once after a restart. On Windows
// SO_REUSEADDR would let a second program bind the port while this one
// listens; exclusive use keeps it this server's.
void claim_address(tcp::acceptor& acceptor, beast::error_code& error) {
#ifdef _WIN32
  using exclusive_address_use = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive_address_use(true), error);
#else
  acceptor.set_option(asio::socket_base::reuse_address(true), error);
#endif
}

// What a readable socket holds: a byte of a next request, the end of the
// stream (or an error), or nothing after all.
enum class Readable { byte, end, nothing };

Readable look_at(tcp::socket& socket) {
#ifdef _WIN32
  // Windows has no peek that never blocks; a readable socket with no byte
  // to read has seen the end of the stream or an error.
  boost::system::error_code error;
  auto waiting = socket.available(error);
  return error || waiting == 0 ? Readable::end : Readable::byte;
#else
  char byte;
  auto peeked = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked > 0) return Readable::byte;
  if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Readable::nothing;
  return Readable::end;
#endif
}

// Completes when the client hangs up while its request is being handled.
asio::awaitable<void> wait_for_hangup(tcp::socket& socket) {
  while (true) {
    auto [error] = co_await socket.async_wait(tcp::socket::wait_read, use_tuple);
    if (error) co_return;
    auto readable = look_at(socket);
    if (readable == Readable::end) co_return;
    if (readable == Readable::byte) {
      // A pipelined request is waiting; a hang-up can no longer be seen, so
      // park until the handler is done.
      asio::steady_timer park(socket.get_executor(), std::chrono::hours(24 * 365));
      co_await park.async_wait(use_tuple);
      co_return;
    }
  }
}

asio::awaitable<Reply> call_handler(const Route& route, Request request) {
  try {
    co_return co_await route.handler(std::move(request));
  } catch (const std::exception& error) {
    spdlog::error("request handler failed: {}", error.what());
  }
  co_return text_reply(500, "Internal Server Error");
}

// Runs the handler, cancelling it when the client goes away (nothing then);
// a handler that waits on nothing just runs.
asio::awaitable<std::optional<Reply>> run_handler(const Route& route, Request request, tcp::socket& socket) {
  if (!route.waits) co_return co_await call_handler(route, std::move(request));
  auto outcome = co_await (call_handler(route, std::move(request)) || wait_for_hangup(socket));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

asio::awaitable<void> send_continue(Stream& stream, unsigned version) {
  bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, version};
  co_await bhttp::async_write(stream, go_on, use_tuple);
}

// Reads the body of an accepted request, or gives the 413 rejection.
asio::awaitable<std::optional<Reply>> read_body(Stream& stream, beast::flat_buffer& buffer, Parser& parser) {
  auto too_large = text_reply(413, "Failed to buffer the request body: length limit exceeded");
  if (auto length = parser.content_length(); length && *length > max_body_bytes) co_return too_large;
  parser.body_limit(max_body_bytes);
  const auto& header = parser.get();
  if (beast::iequals(header[bhttp::field::expect], "100-continue")) co_await send_continue(stream, header.version());
  auto [error, read] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
  if (error == bhttp::error::body_limit) co_return too_large;
  if (error) co_return text_reply(400, "Failed to buffer the request body: " + error.message());
  co_return std::nullopt;
}

// Checks a request whose header is read and runs it; answers false when the
// connection must close.
asio::awaitable<bool> serve_request(Server::State& state, Stream& stream, beast::flat_buffer& buffer, Parser& parser) {
  const auto& header = parser.get();
  const unsigned version = header.version();
  bool keep_alive = header.keep_alive();
  Method method = method_of(header.method());
  std::string_view target(header.target().data(), header.target().size());

  Request request;
  request.method = method;
  auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  request.content_type = std::string(header[bhttp::field::content_type]);
  request.if_none_match = std::string(header[bhttp::field::if_none_match]);
  request.accept_encoding = std::string(header[bhttp::field::accept_encoding]);

  auto respond = [&](Reply reply) -> asio::awaitable<bool> {
    bool keep = keep_alive && !has_unread_body(parser);
    bool sent = co_await write_reply(stream, reply, method == Method::head, keep, version);
    co_return sent&& keep;
  };

  std::string_view host(header[bhttp::field::host].data(), header[bhttp::field::host].size());
  if (!is_listed(state.own_hosts, host)) co_return co_await respond(text_reply(403, "Forbidden host"));
  if (request.path.starts_with("/api/") && !from_own_page(header, state.own_origins))
    co_return co_await respond(text_reply(403, "Forbidden origin"));

  auto matched = state.router.match(method, request.path, request);
  if (auto* rejection = std::get_if<Reply>(&matched)) co_return co_await respond(std::move(*rejection));
  const Route& route = *std::get<const Route*>(matched);

  if (route.body == Body::json && !is_json_type(request.content_type))
    co_return co_await respond(text_reply(415, "Expected request with `Content-Type: application/json`"));
  if (has_unread_body(parser)) {
    if (auto rejection = co_await read_body(stream, buffer, parser)) co_return co_await respond(std::move(*rejection));
  }
  request.body = std::move(parser.get().body());

  stream.expires_never();
  auto reply = co_await run_handler(route, std::move(request), stream.socket());
  if (!reply) co_return false;
  co_return co_await respond(std::move(*reply));
}

asio::awaitable<void> session(std::shared_ptr<Server::State> state, Stream stream) {
  beast::flat_buffer buffer(read_buffer_bytes);
  while (true) {
    Parser parser;
    parser.header_limit(header_limit_bytes);
    // The body limit applies once a route accepts the request (read_body),
    // so an unknown path with a large body still answers 404.
    parser.body_limit(boost::none);
    stream.expires_after(state->request_time_limit);
    auto [error, read] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
    if (error) {
      unsigned status = error == bhttp::error::header_limit ? 431 : 400;
      bool is_parse_error = error.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
                            error != bhttp::error::end_of_stream && error != bhttp::error::partial_message;
      if (is_parse_error) {
        Reply reply = text_reply(status, "Bad request: " + error.message());
        co_await write_reply(stream, reply, false, false, 11);
      }
      break;
    }
    bool keep_going = false;
    try {
      keep_going = co_await serve_request(*state, stream, buffer, parser);
    } catch (const std::exception& failure) {
      spdlog::error("connection failed: {}", failure.what());
    }
    if (!keep_going) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.close();
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server::State> state) {
  while (true) {
    auto [error, socket] = co_await state->acceptor.async_accept(asio::make_strand(state->context), use_tuple);
    if (error == asio::error::operation_aborted || !state->acceptor.is_open()) co_return;
    if (error) {
      // Out of descriptors and the like: wait a moment instead of spinning.
      spdlog::warn("accept failed: {}", error.message());
      asio::steady_timer pause(state->context, 50ms);
      co_await pause.async_wait(use_tuple);
      continue;
    }
    auto executor = socket.get_executor();
    asio::co_spawn(executor, session(state, Stream(std::move(socket))), asio::detached);
  }
}

}  // namespace

Server::Server(asio::io_context& context, Router router, std::chrono::steady_clock::duration request_time_limit)
    : state_(std::make_shared<State>(context, std::move(router), request_time_limit)) {}

Server::~Server() {
  beast::error_code ignored;
  state_->acceptor.close(ignored);
}

std::expected<std::uint16_t, std::string> Server::listen(const std::string& host, std::uint16_t port) {
  tcp::resolver resolver(state_->context);
  beast::error_code error;
  auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
  if (error) return std::unexpected(error.message());
  std::string last_error = "could not resolve to any address";
  for (const auto& entry : endpoints) {
    tcp::acceptor acceptor(state_->context);
    acceptor.open(entry.endpoint().protocol(), error);
    if (!error) claim_address(acceptor, error);
    if (!error) acceptor.bind(entry.endpoint(), error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      last_error = error.message();
      continue;
    }
    std::uint16_t bound = acceptor.local_endpoint().port();
    state_->acceptor = std::move(acceptor);
    for (std::string name : {"127.0.0.1", "localhost"}) {
      std::string authority = name + ":" + std::to_string(bound);
      state_->own_origins.push_back("http://" + authority);
      state_->own_hosts.push_back(std::move(authority));
    }
    return bound;
  }
  return std::unexpected(last_error);
}

void Server::start() { asio::co_spawn(state_->context, accept_loop(state_), asio::detached); }

}  // namespace qm::http
