// Query strings as GET routes read them: every decoded name and value is
// UTF-8, encoding the pairs again gives the same pairs, and a typed query
// either decodes or is the 400 rejection.
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/typed.hpp"
#include "text/utf8.hpp"

namespace {

struct PathQuery {
  std::string path;
  std::optional<std::string> name;
  static PathQuery from_query(const qm::http::Query& query) {
    return {qm::http::required_param(query, "path"), qm::http::optional_param(query, "name")};
  }
};

std::string encoded(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto query = qm::http::parse_query(text);
  if (!query) {
    if (query.error().status != 400) std::abort();
    return 0;
  }
  std::string again;
  for (const auto& [name, value] : *query) {
    if (!qm::text::is_valid_utf8(name) || !qm::text::is_valid_utf8(value)) std::abort();
    if (!again.empty()) again += '&';
    again += encoded(name) + "=" + encoded(value);
  }
  auto reparsed = qm::http::parse_query(again);
  if (!reparsed || *reparsed != *query) std::abort();

  auto typed = qm::http::decode_query<PathQuery>(text);
  if (typed) {
    if (typed->path != *qm::http::optional_param(*query, "path")) std::abort();
  } else if (typed.error().status != 400 || !typed.error().body.starts_with("Failed to deserialize query string: ")) {
    std::abort();
  }
  return 0;
}
