// The parts of an exchange that only read its body through next_chunk, the
// same whichever client fetched it.
#include <boost/beast/http/status.hpp>

#include "net/client.hpp"

namespace qm::net {

namespace bhttp = boost::beast::http;

// The status code as text, followed by its reason phrase when Beast knows the code: 404 gives "404
// Not Found", while an unlisted 799 stays "799".
std::string Exchange::status_line() const {
  auto known = bhttp::int_to_status(status());
  std::string line = std::to_string(status());
  if (known != bhttp::status::unknown) line.append(" ").append(bhttp::obsolete_reason(known));
  return line;
}

boost::asio::awaitable<Result<std::string>> Exchange::read_all(std::size_t limit) {
  std::string text;
  while (true) {
    auto chunk = co_await next_chunk();
    // A failed read ends the whole read with that error; an empty chunk (the inner value) marks
    // the end of the body.
    if (!chunk) co_return std::unexpected(std::move(chunk.error()));
    if (!*chunk) co_return text;
    // Written as room left rather than a sum so nothing overflows: text never exceeds limit, so
    // the subtraction cannot wrap. With limit 10 and 8 held, a 3-byte chunk fails.
    if ((*chunk)->size() > limit - text.size())
      co_return std::unexpected(
          Error{Error::Kind::too_large, "the response body is larger than " + std::to_string(limit) + " bytes"});
    text.append(**chunk);
  }
}

boost::asio::awaitable<std::string> Exchange::read_start(std::size_t limit) {
  std::string text;
  // Keeps at most `limit` bytes and cuts the last chunk to fit; an error or the body's end just
  // stops the loop and returns what was read so far.
  while (text.size() < limit) {
    auto chunk = co_await next_chunk();
    if (!chunk || !*chunk) break;
    text.append(std::string_view(**chunk).substr(0, limit - text.size()));
  }
  co_return text;
}

}  // namespace qm::net
