/*
 * Runs a scripted HTTP or HTTPS server on an ephemeral loopback port, with its own io_context on
 * its own thread, for tests that stand in for a model server. The accept loop spawns one session
 * per connection; each session reads requests in turn, records method, target, lowercased headers
 * and body, then takes the next reply from the front of the script and writes it whole, chunked
 * with pauses, generated piece by piece, or not at all. Test threads add replies, copy the records
 * and wait on a condition variable for request or hangup counts, all under the one mutex in State.
 * State is held by shared pointer so that detached sessions keep it alive while they run.
 */
#include "fake_server.hpp"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json/parse.hpp>
#include <stdexcept>

namespace qm::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Makes each awaited operation hand back its error code in a tuple instead of throwing, so a
// closed connection just ends a loop.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Everything the accept loop, the sessions and the test thread share; sessions hold it by shared
// pointer.
struct FakeServer::State {
  explicit State(asio::io_context& context) : context(context), acceptor(context) {}
  asio::io_context& context;
  tcp::acceptor acceptor;
  std::optional<ssl::context> tls;
  // Guards script, requests, server_names and hangups, which the server thread writes and test
  // threads read.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<FakeReply> script;
  std::vector<RecordedRequest> requests;
  std::vector<std::string> server_names;
  // Counts replies marked silent or hang whose client has since closed the connection.
  std::size_t hangups = 0;

  // The next scripted reply for `request`. A request the test did not expect
  // (one more than it scripted) is answered at once with a 500 whose body
  // names it, as a real server answers what it does not know, so the test
  // fails on that text instead of waiting out its time limit.
  FakeReply next_reply(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (script.empty()) {
      FakeReply missing;
      missing.status = 500;
      missing.content_type = "text/plain";
      missing.pieces = {"fake server: no scripted reply for request " + std::to_string(requests.size()) + ", " +
                        request.method + " " + request.target};
      missing.chunked = false;
      return missing;
    }
    auto reply = std::move(script.front());
    script.pop_front();
    return reply;
  }

  // Applies the change under the lock, then wakes all waiters after unlocking, so a waiter woken
  // by notify_all can take the lock at once.
  template <class F>
  void update(F change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

namespace {

template <class Stream>
asio::awaitable<bool> write_piece(Stream& stream, const std::string& piece, std::chrono::milliseconds pause) {
  // A chunk of size zero marks the end of a chunked body in HTTP/1.1, so an empty piece is skipped
  // instead of ending the body early.
  if (piece.empty()) co_return true;
  // The pause comes before the piece, so a client sees the previous piece on its own for that
  // long.
  if (pause.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(use_tuple);
  }
  auto [error, written] = co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(piece)), use_tuple);
  co_return !error;
}

// Blocks until the client closes its end (or the server stops).
template <class Stream>
asio::awaitable<void> wait_for_close(Stream& stream) {
  std::array<char, 256> scratch;
  while (true) {
    // Read data is thrown away; only the error that comes when the client closes, or when the
    // context stops, ends the wait.
    auto [error, read] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
    if (error) co_return;
  }
}

// Answers false when the connection must close.
template <class Stream>
asio::awaitable<bool> respond(FakeServer::State& state, Stream& stream, FakeReply reply) {
  // A silent reply sends no status line at all and keeps the connection open until the client
  // gives up, then counts a hangup.
  if (reply.silent) {
    co_await wait_for_close(stream);
    state.update([&] { ++state.hangups; });
    co_return false;
  }
  // All pieces are joined into one body; prepare_payload sets Content-Length from it.
  if (!reply.chunked) {
    bhttp::response<bhttp::string_body> full{static_cast<bhttp::status>(reply.status), 11};
    full.set(bhttp::field::content_type, reply.content_type);
    for (const auto& piece : reply.pieces) full.body() += piece;
    full.prepare_payload();
    auto [error, written] = co_await bhttp::async_write(stream, full, use_tuple);
    co_return !error;
  }
  // A chunked reply first sends its status line and headers with Transfer-Encoding chunked, then
  // each piece as its own chunk.
  bhttp::response<bhttp::empty_body> header{static_cast<bhttp::status>(reply.status), 11};
  header.set(bhttp::field::content_type, reply.content_type);
  header.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> serializer{header};
  auto [error, written] = co_await bhttp::async_write_header(stream, serializer, use_tuple);
  if (error) co_return false;
  // Each piece after the first waits reply.pause; with three pieces and a 50 ms pause, the second
  // and third each follow 50 ms after the one before.
  auto pause = std::chrono::milliseconds(0);  // none before the first piece
  for (const auto& piece : reply.pieces) {
    if (!co_await write_piece(stream, piece, pause)) co_return false;
    pause = reply.pause;
  }
  // After the fixed pieces, generate is called again and again until it returns an empty optional,
  // each result sent as one more chunk.
  if (reply.generate) {
    while (auto piece = reply.generate()) {
      if (!co_await write_piece(stream, *piece, pause)) co_return false;
      pause = reply.pause;
    }
  }
  // A hanging reply never sends its last chunk, so the body stays unfinished until the client
  // closes; that close counts as a hangup.
  if (reply.hang) {
    co_await wait_for_close(stream);
    state.update([&] { ++state.hangups; });
    co_return false;
  }
  // The final zero-size chunk ends the body, and the connection stays open for the client's next
  // request.
  auto [last_error, last_written] = co_await asio::async_write(stream, bhttp::make_chunk_last(), use_tuple);
  co_return !last_error;
}

template <class Stream>
asio::awaitable<void> serve_requests(std::shared_ptr<FakeServer::State> state, Stream& stream) {
  beast::flat_buffer buffer;
  while (true) {
    bhttp::request<bhttp::string_body> request;
    // Any read error, including the client closing between requests, ends the session.
    auto [error, read] = co_await bhttp::async_read(stream, buffer, request, use_tuple);
    if (error) co_return;
    // Header names are stored lowercased; when a name repeats, the last value wins.
    RecordedRequest recorded{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
    for (const auto& field : request)
      recorded.headers[lower(std::string(field.name_string()))] = std::string(field.value());
    // The request is recorded before its reply is chosen, so with two replies scripted, a third
    // request is answered by a 500 naming "request 3".
    state->update([&] { state->requests.push_back(recorded); });
    // A false answer means the connection cannot carry another request, so the session ends.
    if (!co_await respond(*state, stream, state->next_reply(recorded))) co_return;
  }
}

asio::awaitable<void> session(std::shared_ptr<FakeServer::State> state, tcp::socket socket) {
  // Turns off send coalescing so each small streamed piece leaves at once instead of waiting to be
  // merged with the next.
  socket.set_option(tcp::no_delay(true));
  if (!state->tls) {
    co_await serve_requests(state, socket);
    co_return;
  }
  ssl::stream<tcp::socket> stream(std::move(socket), *state->tls);
  // A failed handshake ends the session before anything is recorded, so it appears neither in
  // requests nor in server_names.
  auto [error] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
  if (error) co_return;
  // Records the name the client asked for during the handshake (SNI), or an empty string when it
  // sent none.
  const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
  state->update([&] { state->server_names.emplace_back(name != nullptr ? name : ""); });
  co_await serve_requests(state, stream);
}

asio::awaitable<void> accept_loop(std::shared_ptr<FakeServer::State> state) {
  while (true) {
    // Closing the acceptor or stopping the context makes accept fail, which ends the loop.
    auto [error, socket] = co_await state->acceptor.async_accept(use_tuple);
    if (error) co_return;
    // Each connection runs detached on the same single-threaded context, so sessions interleave
    // but never run at once.
    asio::co_spawn(state->context, session(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  // Lookups lowercase the name as storage did, so "Content-Type" and "content-type" find the same
  // header; an absent one gives an empty string.
  auto found = headers.find(lower(name));
  return found == headers.end() ? std::string() : found->second;
}

// Throws when the body is not valid JSON.
boost::json::value RecordedRequest::json() const { return boost::json::parse(body); }

FakeServer::FakeServer(std::optional<TlsIdentity> tls)
    : context_(std::make_unique<asio::io_context>(1)), state_(std::make_shared<State>(*context_)) {
  if (tls) {
    state_->tls.emplace(ssl::context::tls_server);
    state_->tls->use_certificate_chain(asio::buffer(tls->certificate_pem));
    state_->tls->use_private_key(asio::buffer(tls->private_key_pem), ssl::context::pem);
  }
  // Port 0 lets the system pick a free port on loopback; the port it chose is read back below.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();
  // The accept loop is queued before the thread starts, and the port is known by the time the
  // constructor returns, so base() is usable and connections are accepted at once.
  asio::co_spawn(state_->context, accept_loop(state_), asio::detached);
  thread_ = std::thread([context = context_.get()] { context->run(); });
}

FakeServer::~FakeServer() {
  // Stops the context and joins its thread first, so no handler runs while the state is torn down.
  context_->stop();
  thread_.join();
  // The sessions left hold the state; destroying the context ends them.
  state_.reset();
  context_.reset();
}

// Replies may be added before or while requests arrive; each request takes the front one at the
// moment it is read.
void FakeServer::script(FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->script.push_back(std::move(reply));
}

std::string FakeServer::base() const {
  return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<std::string> FakeServer::server_names() const {
  std::lock_guard lock(state_->mutex);
  return state_->server_names;
}

// Returns false when the time limit passes with fewer than count requests recorded; the predicate
// is checked again on every update, so spurious wake-ups do no harm.
bool FakeServer::wait_for_requests(std::size_t count, std::chrono::seconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->requests.size() >= count; });
}

bool FakeServer::wait_for_hangups(std::size_t count, std::chrono::seconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->hangups >= count; });
}

// Cuts the body into pieces of size bytes, the last one shorter when the size does not divide the
// length; an empty body gives no pieces.
std::vector<std::string> cut_pieces(std::string_view body, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < body.size(); at += size) pieces.emplace_back(body.substr(at, size));
  return pieces;
}

// Makes a P-256 key and a certificate signed by that same key, with issuer equal to subject and
// valid from an hour ago to a day ahead.
TlsIdentity make_self_signed(const std::string& dns_name) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) throw std::runtime_error("cannot make a key");
  // The value 2 selects an X.509 version 3 certificate, which extensions such as the subject
  // alternative name need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(dns_name.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  std::string alt_name = "DNS:" + dns_name;
  for (auto [nid, value] :
       {std::pair{NID_subject_alt_name, alt_name.c_str()}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) throw std::runtime_error("cannot make a certificate extension");
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign the certificate");

  // Runs one PEM writer into a memory BIO and copies the bytes out before the BIO is freed.
  auto pem = [](auto write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    write(bio.get());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
  };
  // Returns the certificate first, then the private key in PEM without a passphrase.
  return {pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert.get()); }),
          pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); })};
}

}  // namespace qm::test
