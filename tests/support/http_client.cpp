/*
 * Sends blocking HTTP/1.1 requests to loopback, one fresh connection per call. get and post_json
 * go through send, which builds the request line and headers as text and hands them to raw, so
 * every request ends in raw's connect, write and read of one reply. RawConnection drives a bare
 * socket instead, for bytes sent piece by piece. Response stores header names in lower case, and
 * header() lower-cases the name it looks up to match.
 */
#include "http_client.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <stdexcept>

namespace qm::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The comparison ignores case, so a test's own "HOST" or "content-type" entry stops the default
// header from being added.
bool names(const Headers& headers, const std::string& name) {
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(name)) return true;
  return false;
}

}  // namespace

std::string Response::header(const std::string& name) const {
  auto found = headers.find(lower(name));
  return found == headers.end() ? std::string() : found->second;
}

boost::json::value Response::json() const { return boost::json::parse(body); }

Response HttpClient::get(const std::string& target, const Headers& headers) const {
  return send("GET", target, {}, headers);
}

Response HttpClient::send(const std::string& method, const std::string& target, const std::string& body,
                          const Headers& headers) const {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  // A Host entry with an empty value is still written below, so a test can send an empty Host and
  // no default one.
  if (!names(headers, "host")) request += "Host: " + host() + "\r\n";
  if (!body.empty() && !names(headers, "content-type")) request += "Content-Type: application/json\r\n";
  for (const auto& [name, value] : headers)
    if (!value.empty() || lower(name) == "host") request += name + ": " + value + "\r\n";
  // POST and PUT always carry a length, "Content-Length: 0" when the body is empty.
  if (!body.empty() || method == "POST" || method == "PUT")
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "Connection: close\r\n\r\n";
  request += body;
  return raw(request);
}

Response HttpClient::post_json(const std::string& target, const boost::json::value& body) const {
  return send("POST", target, boost::json::serialize(body));
}

Response HttpClient::raw(const std::string& bytes) const {
  asio::io_context context;
  tcp::socket socket(context);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  beast::error_code error;
  asio::write(socket, asio::buffer(bytes), error);

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // Raises Beast's default body limit, so large replies are read whole.
  parser.body_limit(64 * 1024 * 1024);
  // A reply to HEAD has headers but no body, so the parser must not wait for one.
  parser.skip(bytes.starts_with("HEAD "));
  bhttp::read(socket, buffer, parser, error);
  Response response;
  // A read that fails before the header is complete returns status 0. One that fails later still
  // returns the header and whatever body was parsed.
  if (error && !parser.is_header_done()) return response;
  const auto& message = parser.get();
  response.status = message.result_int();
  for (const auto& field : message)
    response.headers[lower(std::string(field.name_string()))] = std::string(field.value());
  response.body = message.body();
  return response;
}

RawConnection::RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

RawConnection::~RawConnection() { ::close(fd_); }

bool RawConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
    auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// A half-close: the server reads the end of the stream, while this side can still read the reply.
void RawConnection::finish_sending() { ::shutdown(fd_, SHUT_WR); }

std::string RawConnection::read_until_closed(std::chrono::milliseconds wait) {
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + wait;
  char chunk[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return received;
    pollfd ready{fd_, POLLIN, 0};
    // A poll timeout or error goes back to the deadline check, which ends the loop once no time is
    // left.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    auto got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero from recv is an orderly close. An error other than EINTR, such as a reset, is reported
    // as a close too.
    if (got <= 0) return received + "<closed>";
    received.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace qm::test
