/*
 * Turns a URL into the parts a client connects and sends with, and checks a request's method and
 * header fields before it goes out. Every failure text names the URL by its origin alone.
 */
#include "net/request_target.hpp"

#include <boost/beast/http/verb.hpp>
#include <boost/url/parse.hpp>

namespace qm::net {

namespace {

// A line break in a field would let its value write further header lines.
bool is_clean_field(std::string_view text) {
  // The explicit length 3 keeps the NUL byte in the set; the plain literal would stop before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

Error sending_error(std::string_view origin, std::string_view detail, Error::Kind kind) {
  // An empty origin means the URL never parsed, so no address is named.
  if (origin.empty()) return {kind, "error sending request: " + std::string(detail)};
  return {kind, "error sending request for url (" + std::string(origin) + "): " + std::string(detail)};
}

Result<Target> parse_target(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed)
    return std::unexpected(sending_error({}, "invalid URL: " + parsed.error().message(), Error::Kind::invalid));
  Target target;
  std::string scheme(parsed->scheme());
  target.authority = std::string(parsed->encoded_host_and_port());
  target.origin = scheme + "://" + target.authority;
  if (scheme != "http" && scheme != "https")
    return std::unexpected(sending_error(target.origin, "unsupported URL scheme", Error::Kind::invalid));
  target.secure = scheme == "https";
  target.host = parsed->host_address();  // IPv6 without its brackets
  if (target.host.empty())
    return std::unexpected(sending_error(target.origin, "invalid URL: no host", Error::Kind::invalid));
  target.port = parsed->has_port() ? std::string(parsed->port()) : target.secure ? "443" : "80";
  target.path = std::string(parsed->encoded_target());
  if (target.path.empty()) target.path.push_back('/');
  return target;
}

Result<void> check_request(const Target& target, const Request& request) {
  // Any method Beast does not recognise as a verb is refused.
  if (boost::beast::http::string_to_verb(request.method) == boost::beast::http::verb::unknown)
    return std::unexpected(sending_error(target.origin, "unknown method", Error::Kind::invalid));
  for (const auto& [name, value] : request.headers) {
    // The value may be a key: it stays out of the text.
    if (!is_clean_field(name) || !is_clean_field(value))
      return std::unexpected(sending_error(target.origin, "invalid header value for " + name, Error::Kind::invalid));
  }
  return {};
}

}  // namespace qm::net
