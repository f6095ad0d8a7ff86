/*
 * Turns the workspace's extensions file into Extension records. read_extensions passes the file
 * text to parse_extensions, or empty text when reading fails, which does not parse and gives no
 * extensions. parse_extensions keeps the array elements that extension_of accepts, in file order.
 */
#include <boost/json/parse.hpp>
#include <optional>

#include "files/files.hpp"
#include "project/project.hpp"
#include "text/utf8.hpp"

namespace qm::project {

namespace {

constexpr std::size_t most_extensions = 20;

// The trimmed text under `key`, when it is a string.
std::optional<std::string> trimmed_string(const boost::json::object& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->value().is_string()) return std::nullopt;
  return std::string(text::trim(found->value().get_string()));
}

std::optional<Extension> extension_of(const boost::json::value& element) {
  if (!element.is_object()) return std::nullopt;
  const auto& object = element.get_object();
  auto name = trimmed_string(object, "name");
  auto command = trimmed_string(object, "command");
  // Fields are checked after trimming, so a name made only of spaces is blank and the element is
  // skipped.
  if (!name || name->empty() || !command || command->empty()) return std::nullopt;
  return Extension{std::move(*name), std::move(*command), trimmed_string(object, "description").value_or("")};
}

}  // namespace

std::vector<Extension> parse_extensions(std::string_view text) {
  std::vector<Extension> extensions;
  boost::system::error_code error;
  auto parsed = boost::json::parse(text, error);
  if (error || !parsed.is_array()) return extensions;
  for (const auto& element : parsed.get_array()) {
    // The cap counts kept entries, not elements. With 25 elements of which the first 5 are
    // invalid, the next 20 are kept.
    if (extensions.size() == most_extensions) break;
    if (auto extension = extension_of(element)) extensions.push_back(std::move(*extension));
  }
  return extensions;
}

std::vector<Extension> read_extensions(const std::filesystem::path& workspace) {
  return parse_extensions(files::read_text(workspace, extensions_file).value_or(""));
}

}  // namespace qm::project
