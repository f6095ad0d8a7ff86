/*
 * Sends outgoing HTTP requests with Boost.Beast over plain TCP or TLS. send resolves, connects,
 * does the TLS handshake, writes the request and reads the reply header. It then hands the stream
 * and parser over in an Exchange, whose next_chunk reads the body piece by piece. One absolute
 * deadline is set in send and armed again before each socket operation, so the time limit covers
 * the whole exchange rather than each step. The TLS context lives in a Tls shared by the Client
 * and each exchange's Impl.
 */
#include "net/client.hpp"

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <mutex>
#include <optional>
#include <variant>

#include "net/request_target.hpp"
#include "platform/blocking.hpp"

namespace qm::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Errors come back as values in a tuple instead of being thrown.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The failure as the caller words it; a passed time limit always reads
// "operation timed out" so that callers can recognise it.
std::string describe(const beast::error_code& error) {
  // Beast reports a passed expiry as beast::error::timeout.
  if (error == beast::error::timeout) return "operation timed out";
  return error.message();
}

}  // namespace

// Made on the first https request: loading the system's certificate store
// costs startup time and memory that plain http (a local gateway) never needs.
struct Client::Tls {
  std::string extra_root_pem;
  std::once_flag made;
  // Lets send skip the blocking hop once the context exists. It is atomic because coroutines on
  // any thread read it.
  std::atomic<bool> ready = false;
  std::optional<ssl::context> context;

  // Builds the context once. Failures to load the store or the extra certificate are ignored here
  // and surface later as failed handshakes.
  ssl::context& get() {
    std::call_once(made, [this] {
      context.emplace(ssl::context::tls_client);
      // Without the system store every https request fails its certificate
      // check, which then says what went wrong.
      beast::error_code ignored;
      context->set_default_verify_paths(ignored);
      context->set_verify_mode(ssl::verify_peer, ignored);
      if (!extra_root_pem.empty())
        context->add_certificate_authority(asio::buffer(extra_root_pem.data(), extra_root_pem.size()), ignored);
      // Set only after the context is complete, so a reader that sees true finds it ready.
      ready = true;
    });
    return *context;
  }
};

struct Exchange::Impl {
  Impl(asio::any_io_executor executor, std::shared_ptr<Client::Tls> tls_context, bool secure)
      : tls(std::move(tls_context)),
        stream(secure ? std::variant<PlainStream, TlsStream>(std::in_place_type<TlsStream>, executor, tls->get())
                      : std::variant<PlainStream, TlsStream>(std::in_place_type<PlainStream>, executor)) {
    // Lifts Beast's default body limit; the parser accepts a body of any size.
    parser.body_limit(boost::none);
  }

  void arm_time_limit() {
    // Sets the same absolute end time on the lowest-layer stream, so re-arming never extends the
    // limit.
    std::visit([this](auto& s) { beast::get_lowest_layer(s).expires_at(deadline); }, stream);
  }

  std::shared_ptr<Client::Tls> tls;  // outlives the TLS stream that uses it
  std::variant<PlainStream, TlsStream> stream;
  Clock::time_point deadline;
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::buffer_body> parser;
  // The 16 KiB buffer that each body read fills before next_chunk copies it out.
  std::array<char, 16 * 1024> piece{};
};

namespace {

Error::Kind kind_of(const beast::error_code& error) {
  if (error == beast::error::timeout) return Error::Kind::timeout;
  // Only a refused connection counts as refused; every other failure counts as unreached.
  return error == asio::error::connection_refused ? Error::Kind::refused : Error::Kind::unreached;
}

Error exchange_error(std::string_view origin, const beast::error_code& error) {
  return sending_error(origin, describe(error), kind_of(error));
}

Error body_error(const beast::error_code& error) {
  return {error == beast::error::timeout ? Error::Kind::timeout : Error::Kind::body,
          "error reading the response body: " + describe(error)};
}

asio::awaitable<beast::error_code> open_tls(TlsStream& stream, const std::string& host) {
  // SNI carries names only; an address literal goes without it.
  beast::error_code parse_error;
  // A host that parses as an IP address leaves parse_error clear and is sent without SNI.
  asio::ip::make_address(host, parse_error);
  if (parse_error && !SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()))
    co_return beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
  // The certificate must also match the host name.
  stream.set_verify_callback(ssl::host_name_verification(host));
  auto [error] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple);
  co_return error;
}

template <class Stream>
asio::awaitable<beast::error_code> exchange_header(Stream& stream, Exchange::Impl& impl,
                                                   bhttp::request<bhttp::string_body>& request) {
  impl.arm_time_limit();
  auto [write_error, written] = co_await bhttp::async_write(stream, request, use_tuple);
  if (write_error) co_return write_error;
  // Armed again before the header read, with the same deadline.
  impl.arm_time_limit();
  auto [read_error, read] = co_await bhttp::async_read_header(stream, impl.buffer, impl.parser, use_tuple);
  co_return read_error;
}

template <class Stream>
asio::awaitable<beast::error_code> read_some_body(Stream& stream, Exchange::Impl& impl) {
  impl.arm_time_limit();
  auto [error, read] = co_await bhttp::async_read_some(stream, impl.buffer, impl.parser, use_tuple);
  co_return error;
}

}  // namespace

Exchange::Exchange(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;
Exchange::~Exchange() = default;

unsigned Exchange::status() const { return impl_->parser.get().result_int(); }

asio::awaitable<Result<std::optional<std::string>>> Exchange::next_chunk() {
  auto& impl = *impl_;
  // Reads until some body bytes arrive or the parser is done. Once it is done, each later call
  // returns nullopt at once.
  while (!impl.parser.is_done()) {
    auto& body = impl.parser.get().body();
    // The buffer body writes into piece; after a read, body.size is what is left unfilled.
    body.data = impl.piece.data();
    body.size = impl.piece.size();
    auto error = co_await std::visit([&](auto& stream) { return read_some_body(stream, impl); }, impl.stream);
    // need_buffer only means piece is full, not that the read failed.
    if (error == bhttp::error::need_buffer) error = {};
    if (error) co_return std::unexpected(body_error(error));
    // For example, 16384 - 16000 leaves 384 bytes filled.
    std::size_t filled = impl.piece.size() - impl.parser.get().body().size;
    // A read that consumed only framing fills nothing and the loop goes on.
    if (filled > 0) co_return std::string(impl.piece.data(), filled);
  }
  co_return std::nullopt;
}

Client::Client(std::string user_agent, std::string_view extra_root_pem)
    : user_agent_(std::move(user_agent)), tls_(std::make_shared<Tls>()) {
  tls_->extra_root_pem = extra_root_pem;
}

Client::~Client() = default;

asio::awaitable<Result<Exchange>> Client::send(Request request) const {
  // Taken before resolving, so resolving counts against the limit.
  const auto deadline = Clock::now() + request.time_limit;
  auto target = parse_target(request.url);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (auto checked = check_request(*target, request); !checked) co_return std::unexpected(std::move(checked.error()));
  auto verb = bhttp::string_to_verb(request.method);

  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(target->host, target->port, use_tuple);
  if (resolve_error) co_return std::unexpected(exchange_error(target->origin, resolve_error));
  // The resolver has no timer of its own, so the deadline is checked once it returns.
  if (Clock::now() >= deadline)
    co_return std::unexpected(sending_error(target->origin, "operation timed out", Error::Kind::timeout));

  // Concurrent first https requests all reach the same call_once, and only one of them builds the
  // context.
  if (target->secure && !tls_->ready) {
    // Loading the certificate store reads files: not on a request thread.
    auto load = [tls = tls_] { return &tls->get(); };
    co_await platform::blocking(std::move(load));
  }
  auto impl = std::make_unique<Exchange::Impl>(executor, tls_, target->secure);
  impl->deadline = deadline;
  // Armed before connecting, since async_connect also obeys the expiry.
  impl->arm_time_limit();
  auto& socket = std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); }, impl->stream);
  auto [connect_error, endpoint] = co_await socket.async_connect(endpoints, use_tuple);
  if (connect_error) co_return std::unexpected(exchange_error(target->origin, connect_error));
  if (auto* tls = std::get_if<TlsStream>(&impl->stream)) {
    if (auto error = co_await open_tls(*tls, target->host))
      co_return std::unexpected(exchange_error(target->origin, error));
  }

  // 11 stands for HTTP/1.1.
  bhttp::request<bhttp::string_body> message{verb, target->path, 11};
  message.set(bhttp::field::host, target->authority);
  message.set(bhttp::field::user_agent, user_agent_);
  // set replaces, so a caller's header of the same name overrides Host or User-Agent.
  for (const auto& [name, value] : request.headers) message.set(name, value);
  message.body() = std::move(request.body);
  // Sets Content-Length from the body.
  message.prepare_payload();

  auto error = co_await std::visit([&](auto& stream) { return exchange_header(stream, *impl, message); }, impl->stream);
  if (error) co_return std::unexpected(exchange_error(target->origin, error));
  // The exchange takes ownership of the stream with the header already parsed.
  co_return Exchange(std::move(impl));
}

}  // namespace qm::net
