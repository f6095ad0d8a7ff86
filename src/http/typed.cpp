/*
 * Reads typed fields out of parsed JSON bodies and decoded query strings, throwing ShapeError with
 * a message that names the key, what the value was and what was expected; the decode templates in
 * the header catch it and answer 422 for a body or 400 for a query. The JSON readers share
 * `present`, so a missing key and a null value both read as absent for optional fields. The
 * required readers check for the key first, so a missing key and a wrong type, null included, give
 * different messages. Query readers match names exactly and take the first matching pair.
 */
#include "http/typed.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <charconv>

namespace qm::http {

namespace {

// Describes a value for error text: scalars carry their serialized form, e.g. 5 gives "integer
// `5`" and the string a gives `string "a"` with serialize's quotes, while arrays and objects only
// name their kind. The return after the switch is reached only for a kind the switch does not
// list.
std::string kind_of(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return value.get_bool() ? "boolean `true`" : "boolean `false`";
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return "integer `" + boost::json::serialize(value) + "`";
    case boost::json::kind::double_: return "floating point `" + boost::json::serialize(value) + "`";
    case boost::json::kind::string: return "string " + boost::json::serialize(value);
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
  }
  return "value";
}

// The message leads with the key, e.g. "name: invalid type: integer `5`, expected a string".
[[noreturn]] void wrong_type(std::string_view key, const boost::json::value& value, std::string_view expected) {
  throw ShapeError(std::string(key) + ": invalid type: " + kind_of(value) + ", expected " + std::string(expected));
}

[[noreturn]] void missing(std::string_view key) { throw ShapeError("missing field `" + std::string(key) + "`"); }

// Null counts as absent here, which is what makes the optional readers treat {"k": null} like a
// missing "k".
const boost::json::value* present(const boost::json::object& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || found->value().is_null()) return nullptr;
  return &found->value();
}

}  // namespace

const boost::json::object& expect_object(const boost::json::value& value) {
  if (!value.is_object()) throw ShapeError("invalid type: " + kind_of(value) + ", expected a JSON object");
  return value.get_object();
}

std::optional<std::string> optional_string(const boost::json::object& object, std::string_view key) {
  auto value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) wrong_type(key, *value, "a string");
  return std::string(value->get_string());
}

// Once the key is known to exist, a nullopt can only mean null, so null is reported as a wrong
// type "null" rather than as missing.
std::string required_string(const boost::json::object& object, std::string_view key) {
  if (!object.contains(key)) missing(key);
  auto value = optional_string(object, key);
  if (!value) wrong_type(key, object.at(key), "a string");
  return *value;
}

std::optional<bool> optional_bool(const boost::json::object& object, std::string_view key) {
  auto value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_bool()) wrong_type(key, *value, "a boolean");
  return value->get_bool();
}

bool required_bool(const boost::json::object& object, std::string_view key) {
  if (!object.contains(key)) missing(key);
  auto value = optional_bool(object, key);
  if (!value) wrong_type(key, object.at(key), "a boolean");
  return *value;
}

// Reads the key directly, so null is not treated as absent here and falls through to the generic
// wrong-type error; a double such as 1.0 is refused too.
std::int64_t required_int64(const boost::json::object& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) missing(key);
  const auto& value = found->value();
  if (value.is_int64()) return value.get_int64();
  // boost::json stores integers above the int64 maximum as uint64, so those get the out-of-range
  // wording.
  if (value.is_uint64()) wrong_type(key, value, "a 64-bit signed integer (out of range)");
  wrong_type(key, value, "a 64-bit signed integer");
}

// Linear scan; with duplicates such as a=1&a=2 the first, "1", wins.
std::optional<std::string> optional_param(const Query& query, std::string_view key) {
  for (const auto& [name, value] : query)
    if (name == key) return value;
  return std::nullopt;
}

std::string required_param(const Query& query, std::string_view key) {
  auto value = optional_param(query, key);
  if (!value) missing(key);
  return *value;
}

// from_chars accepts a leading '-' but not '+' or spaces; trailing text such as "12x" fails the
// end check, an out-of-range number sets an error, and an empty value is refused. The text is
// wrapped as a JSON string so the message shows it quoted.
std::int64_t required_int64_param(const Query& query, std::string_view key) {
  auto text = required_param(query, key);
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    wrong_type(key, boost::json::value(text), "a 64-bit signed integer");
  return number;
}

std::expected<boost::json::value, Reply> parse_json_body(std::string_view body) {
  boost::system::error_code error;
  auto value = boost::json::parse(body, error);
  if (error) return std::unexpected(text_reply(400, "Failed to parse the request body as JSON: " + error.message()));
  return value;
}

// Splits on '&' and skips empty pieces, e.g. the gap in "a=1&&b"; a piece with no '=' gets an
// empty value, so "b" gives ("b", ""). One undecodable name or value rejects the whole query.
std::expected<Query, Reply> parse_query(std::string_view text) {
  Query query;
  while (!text.empty()) {
    auto amp = text.find('&');
    auto pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto name = percent_decode(pair.substr(0, eq), true);
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!name || !value) return std::unexpected(query_rejection("invalid percent-encoding or UTF-8"));
    query.emplace_back(std::move(*name), std::move(*value));
  }
  return query;
}

// 422 is for a body that parsed as JSON but has the wrong shape, apart from the 400
// parse_json_body gives for text that is not JSON.
Reply shape_rejection(const ShapeError& error) {
  return text_reply(422, std::string("Failed to deserialize the JSON body into the target type: ") + error.what());
}

Reply query_rejection(std::string_view detail) {
  return text_reply(400, "Failed to deserialize query string: " + std::string(detail));
}

}  // namespace qm::http
