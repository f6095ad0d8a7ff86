#include <charconv>
#include <optional>

#include "diagnostics/diagnostics.hpp"
#include "text/utf8.hpp"

namespace qm::diagnostics {

namespace {

constexpr std::size_t most_items = 40;
constexpr std::size_t message_chars = 240;

// Decimal digits with an optional leading "+".
std::optional<std::size_t> line_number(std::string_view field) {
  if (field.starts_with('+')) field.remove_prefix(1);
  std::size_t number = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
  if (field.empty() || error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return number;
}

std::optional<Diagnostic> diagnostic_of(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto path = line.substr(0, colon);
  if (path.empty() || path.find(' ') != std::string_view::npos) return std::nullopt;
  auto rest = line.substr(colon + 1);
  auto number_end = rest.find(':');
  if (number_end == std::string_view::npos) return std::nullopt;
  auto number = line_number(text::trim(rest.substr(0, number_end)));
  if (!number) return std::nullopt;
  rest.remove_prefix(number_end + 1);
  if (auto column_end = rest.find(':'); column_end != std::string_view::npos) rest.remove_prefix(column_end + 1);

  auto message = text::trim(rest);
  while (message.starts_with("error")) message.remove_prefix(5);
  while (message.starts_with("warning")) message.remove_prefix(7);
  while (message.starts_with(':')) message.remove_prefix(1);
  message = text::trim(message);
  if (message.empty()) return std::nullopt;
  return Diagnostic{std::string(path), *number, std::string(text::take_chars(message, message_chars))};
}

}  // namespace

std::vector<Diagnostic> parse_diagnostics(std::string_view output) {
  std::vector<Diagnostic> items;
  for (auto line : text::split_lines(output)) {
    if (items.size() == most_items) break;
    if (auto item = diagnostic_of(line)) items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace qm::diagnostics
