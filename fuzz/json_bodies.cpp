// Request bodies as JSON routes read them: a body is parsed or refused with
// 400, and every field reader either gives the field or throws the shape
// error that becomes the 422 rejection, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "http/typed.hpp"

namespace {

namespace http = qm::http;
namespace json = boost::json;

// Fields of every kind the routes read, required and optional.
struct MixedBody {
  std::string message;
  std::optional<std::string> model;
  bool background;
  std::int64_t id;
  static MixedBody from_json(const json::value& value) {
    const auto& object = http::expect_object(value);
    return {http::required_string(object, "message"), http::optional_string(object, "model"),
            http::optional_bool(object, "background").value_or(false), http::required_int64(object, "id")};
  }
};

// Runs one reader; a shape error is an answer, anything else escapes.
template <class F>
void read_or_refuse(F read) {
  try {
    read();
  } catch (const http::ShapeError& error) {
    if (std::string_view(error.what()).empty()) std::abort();
  }
}

void check_readers(const json::object& object, std::string_view key) {
  const auto* held = object.if_contains(key);
  bool text = held != nullptr && held->is_string();
  bool flag = held != nullptr && held->is_bool();
  read_or_refuse([&] {
    auto value = http::optional_string(object, key);
    if (value.has_value() != text || (text && *value != held->get_string())) std::abort();
  });
  read_or_refuse([&] {
    if (http::required_string(object, key) != held->get_string()) std::abort();
  });
  read_or_refuse([&] {
    if (http::optional_bool(object, key).has_value() != flag) std::abort();
  });
  read_or_refuse([&] {
    if (http::required_bool(object, key) != held->get_bool()) std::abort();
  });
  read_or_refuse([&] {
    if (http::required_int64(object, key) != held->get_int64()) std::abort();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto parsed = http::parse_json_body(body);
  if (!parsed) {
    if (parsed.error().status != 400 || !parsed.error().body.starts_with("Failed to parse the request body as JSON"))
      std::abort();
    return 0;
  }
  if (const auto* object = parsed->if_object()) {
    std::vector<std::string> keys = {"message", "model", "id", "background", "path"};
    for (const auto& entry : *object) keys.emplace_back(entry.key());
    for (const auto& key : keys) check_readers(*object, key);
  }
  auto typed = http::decode_json<MixedBody>(body);
  if (!typed && (typed.error().status != 422 ||
                 !typed.error().body.starts_with("Failed to deserialize the JSON body into the target type: ")))
    std::abort();
  return 0;
}
