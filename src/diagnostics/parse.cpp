/*
 * Picks compiler message lines out of cargo's output. diagnostic_of reads one line as a path, a
 * line number, an optional column and a message, and gives nothing for any other line.
 * parse_diagnostics keeps errors and warnings in separate lists and joins them with the errors
 * first, 40 at most.
 */
#include <algorithm>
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
  // Because the end of the parse must reach the end of the field, "12a" gives nothing; "" and a
  // lone "+" give nothing too.
  if (field.empty() || error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return number;
}

bool is_level_word(std::string_view field) { return field.starts_with("error") || field.starts_with("warning"); }

std::optional<Diagnostic> diagnostic_of(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto path = line.substr(0, colon);
  if (path.empty() || path.find(' ') != std::string_view::npos) return std::nullopt;
  auto rest = line.substr(colon + 1);
  auto number_end = rest.find(':');
  if (number_end == std::string_view::npos) return std::nullopt;
  auto number = line_number(text::trim(rest.substr(0, number_end)));
  // A prose line such as "warning: unused variable: `x`" is dropped here: its second field,
  // "unused variable", is not a number.
  if (!number) return std::nullopt;
  rest.remove_prefix(number_end + 1);
  std::size_t column = 0;
  if (auto column_end = rest.find(':'); column_end != std::string_view::npos) {
    // A line without a column goes on with its level word.
    auto field = text::trim(rest.substr(0, column_end));
    // In "src/main.rs:3: error: x" the third field is a level word, so the column stays 0 and the
    // word stays with the message.
    if (!is_level_word(field)) {
      column = line_number(field).value_or(0);
      rest.remove_prefix(column_end + 1);
    }
  }

  // The first level word names the level; any repeats of it go with it.
  auto message = text::trim(rest);
  auto level = Level::error;
  // For "src/lib.rs:4:9: warning: unused import" this gives level warning, and the loops below
  // leave the message "unused import".
  if (message.starts_with("warning")) level = Level::warning;
  while (message.starts_with("error")) message.remove_prefix(5);
  while (message.starts_with("warning")) message.remove_prefix(7);
  while (message.starts_with(':')) message.remove_prefix(1);
  message = text::trim(message);
  if (message.empty()) return std::nullopt;
  return Diagnostic{std::string(path), *number, std::string(text::take_chars(message, message_chars)), level, column};
}

}  // namespace

std::string_view level_name(Level level) { return level == Level::warning ? "warning" : "error"; }

std::vector<Diagnostic> parse_diagnostics(std::string_view output) {
  std::vector<Diagnostic> errors;
  std::vector<Diagnostic> warnings;
  for (auto line : text::split_lines(output)) {
    // Once 40 errors are held, no later line can change the result, so reading stops.
    if (errors.size() == most_items) break;
    auto item = diagnostic_of(line);
    if (!item) continue;
    if (item->level == Level::error)
      errors.push_back(std::move(*item));
    else if (warnings.size() < most_items)
      warnings.push_back(std::move(*item));
  }
  // Warnings fill whatever room the errors leave: 35 errors and 10 warnings give the 35 errors,
  // then the first 5 warnings.
  for (auto& warning : warnings) {
    if (errors.size() == most_items) break;
    errors.push_back(std::move(warning));
  }
  return errors;
}

bool has_errors(const std::vector<Diagnostic>& items) {
  return std::ranges::any_of(items, [](const Diagnostic& item) { return item.level == Level::error; });
}

}  // namespace qm::diagnostics
