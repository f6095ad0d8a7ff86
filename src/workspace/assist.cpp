#include "workspace/assist.hpp"

#include <algorithm>
#include <boost/json/value_from.hpp>
#include <optional>
#include <vector>

#include "agent/gateway.hpp"
#include "app/paths.hpp"
#include "codebase/codebase.hpp"
#include "http/typed.hpp"
#include "hunks/hunks.hpp"
#include "platform/blocking.hpp"
#include "store/store.hpp"
#include "text/utf8.hpp"
#include "workspace/workspace.hpp"

namespace qm::workspace {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

constexpr std::string_view fence = "```";
constexpr std::string_view assist_model = "fast";

constexpr std::size_t shortest_word = 2;       // typed before the index is asked
constexpr std::size_t before_chars = 800;      // of the text before the cursor, in the prompt
constexpr std::size_t after_chars = 200;       // of the text after it
constexpr std::size_t model_insert_chars = 80;
constexpr std::size_t inline_chars = 4000;     // of the selection or the file, in the prompt

constexpr std::string_view key_missing = "Add the gateway API key.";
constexpr std::string_view no_instruction = "Say what to change.";
constexpr std::string_view selection_missing = "The selection is not in the file.";
constexpr std::string_view empty_edit = "The model returned an empty edit.";
constexpr std::string_view file_kept = "That file is too large or not text, so it was left as it is.";

std::string prompt_of(const std::vector<std::string>& parts) { return text::join_lines(parts); }

std::string completion_prompt(std::string_view before, std::string_view after) {
  return prompt_of({"Continue the code at the cursor. Reply with only the text to insert, at most 80 characters, "
                    "and no markdown.",
                    "", "Before the cursor:", std::string(text::take_last_chars(before, before_chars)), "",
                    "After the cursor:", std::string(text::take_chars(after, after_chars))});
}

std::string selection_prompt(std::string_view instruction, std::string_view selected) {
  return prompt_of({"Replace the selected text. Reply with only the replacement and no markdown fence.",
                    "Instruction: " + std::string(instruction), "", "Selected:",
                    std::string(text::take_chars(selected, inline_chars))});
}

// The end of the file, not its start, goes to the model.
std::string whole_file_prompt(std::string_view instruction, std::string_view current) {
  return prompt_of({"Rewrite the file to follow this instruction. Reply with only the full file and no markdown fence.",
                    "Instruction: " + std::string(instruction), "", "File:",
                    std::string(text::take_last_chars(current, inline_chars))});
}

// The name being typed: the run of letters, digits and "_" that ends `before`.
std::string_view typed_word(std::string_view before) {
  auto start = std::find_if_not(before.rbegin(), before.rend(), text::is_name_char).base();
  return before.substr(static_cast<std::size_t>(start - before.begin()));
}

// The rest of the index name that finishes `word`. Candidates are names
// longer than the word that begin with it, ASCII case ignored; a name of the
// open file wins over one elsewhere, then the shorter name, then the earlier.
std::optional<std::string> finish_from_index(const std::vector<codebase::Symbol>& index, std::string_view word,
                                             std::string_view path) {
  auto lowered = text::ascii_lower(word);
  auto own = [path](const codebase::Symbol& symbol) { return symbol.path == path; };
  const codebase::Symbol* kept = nullptr;
  for (const auto& candidate : index) {
    if (candidate.name.size() <= word.size() ||
        text::ascii_lower(std::string_view(candidate.name).substr(0, word.size())) != lowered)
      continue;
    bool better = kept == nullptr ||
                  (own(candidate) != own(*kept) ? own(candidate)
                                                : text::char_count(candidate.name) < text::char_count(kept->name));
    if (better) kept = &candidate;
  }
  if (kept == nullptr) return std::nullopt;
  return kept->name.substr(word.size());  // the name's own letter case
}

// The index is built afresh; a tree that cannot be built is an empty index.
asio::awaitable<std::optional<std::string>> index_completion(const app::AppState& state, std::string word,
                                                             std::string path) {
  return platform::blocking([state, word = std::move(word), path = std::move(path)] {
    auto index = codebase::build_index(app::workspace_dir(state));
    return index ? finish_from_index(*index, word, path) : std::nullopt;
  });
}

// The first line of the model's text that is not blank, trimmed, without
// backticks at its ends, cut to 80 characters.
std::string model_insert(std::string_view reply) {
  auto inner = strip_fence(reply);
  auto lines = text::split_lines(inner);
  auto blank = [](std::string_view line) { return text::trim(line).empty(); };
  auto first = std::find_if_not(lines.begin(), lines.end(), blank);
  auto line = text::strip_char(first == lines.end() ? std::string_view() : text::trim(*first), '`');
  return std::string(text::take_chars(line, model_insert_chars));
}

json::value completion(std::string_view insert, std::string_view source) {
  return json::object{{"insert", insert}, {"source", source}};
}

json::value completion_failed(std::string_view error) {
  return json::object{{"insert", ""}, {"source", "none"}, {"error", error}};
}

json::value failure(std::string_view error) { return json::object{{"ok", false}, {"error", error}}; }

asio::awaitable<std::pair<std::string, std::string>> gateway_settings(const app::AppState& state) {
  return platform::blocking([state] { return app::gateway_and_token(state.pool); });
}

// The file's text, empty when there is no such file; nothing when the file
// is there but too large or not text, so that no edit replaces it.
asio::awaitable<std::optional<std::string>> current_text(const std::filesystem::path& folder, std::string path) {
  return platform::blocking([folder, path = std::move(path)]() -> std::optional<std::string> {
    auto text = read_text(folder, path);
    if (text) return std::move(*text);
    if (is_kept_file(text.error())) return std::nullopt;
    return std::string();
  });
}

// Writes the edit, then records its checkpoint: a checkpoint that cannot be
// recorded has the id 0, and the edit stands.
asio::awaitable<json::value> save_edit(const app::AppState& state, std::filesystem::path folder, std::string path,
                                       std::string before, std::string content) {
  return platform::blocking([state, folder = std::move(folder), path = std::move(path), before = std::move(before),
                             content = std::move(content)]() -> json::value {
    auto written = write_text(folder, path, content);
    if (!written) return failure(write_failed);
    auto chat = store::current_chat_id(state.pool).value_or(0);
    auto checkpoint = store::insert_checkpoint(state.pool, chat, *written, before).value_or(0);
    return json::object{{"ok", true},
                        {"path", *written},
                        {"content", content},
                        {"diff", hunks::change_summary(before, content)},
                        {"checkpoint", checkpoint},
                        {"hunks", json::value_from(hunks::previews(hunks::diff_hunks(before, content)))}};
  });
}

}  // namespace

std::string strip_fence(std::string_view reply) {
  auto trimmed = text::trim(reply);
  if (!trimmed.starts_with(fence)) return std::string(trimmed);
  auto lines = text::split_lines(trimmed);
  std::vector<std::string> inner(lines.begin() + 1, lines.end());  // the opening line names a language
  if (!inner.empty() && inner.back().starts_with(fence)) inner.pop_back();
  return text::join_lines(inner);
}

CompleteBody CompleteBody::from_json(const json::value& value) {
  const auto& object = http::expect_object(value);
  return {http::required_string(object, "path"), http::required_string(object, "before"),
          http::required_string(object, "after"), http::required_bool(object, "model")};
}

InlineBody InlineBody::from_json(const json::value& value) {
  const auto& object = http::expect_object(value);
  return {http::required_string(object, "path"), http::required_string(object, "selected"),
          http::required_string(object, "instruction")};
}

asio::awaitable<json::value> complete(app::AppState state, CompleteBody body) {
  // A name being typed is finished from the index, without the model.
  std::string word(typed_word(body.before));
  if (word.size() >= shortest_word) {
    auto rest = co_await index_completion(state, std::move(word), body.path);
    if (rest) co_return completion(*rest, "index");
  }
  if (!body.model) co_return completion("", "none");

  auto [gateway, token] = co_await gateway_settings(state);
  if (agent::gateway_key_missing(gateway, token)) co_return completion_failed(key_missing);
  std::string model(assist_model);
  auto prompt = completion_prompt(body.before, body.after);
  auto reply = co_await agent::gateway_complete(*state.client, std::move(gateway), std::move(token), std::move(model),
                                                std::move(prompt));
  if (!reply) co_return completion_failed(reply.error());
  co_return completion(model_insert(*reply), "model");
}

asio::awaitable<json::value> inline_edit(app::AppState state, InlineBody body) {
  std::string instruction(text::trim(body.instruction));
  if (instruction.empty()) co_return failure(no_instruction);

  // A file that does not exist yet reads as empty, so the edit creates it.
  auto folder = co_await app::workspace_dir_async(state);
  auto current = co_await current_text(folder, body.path);
  if (!current) co_return failure(file_kept);
  const std::string& selected = body.selected;
  if (!selected.empty() && current->find(selected) == std::string::npos) co_return failure(selection_missing);

  auto [gateway, token] = co_await gateway_settings(state);
  if (agent::gateway_key_missing(gateway, token)) co_return failure(key_missing);
  std::string model(assist_model);
  auto prompt = selected.empty() ? whole_file_prompt(instruction, *current) : selection_prompt(instruction, selected);
  auto reply = co_await agent::gateway_complete(*state.client, std::move(gateway), std::move(token), std::move(model),
                                                std::move(prompt));
  if (!reply) co_return failure(agent::server_silent);
  std::string replacement(text::trim(strip_fence(*reply)));
  if (replacement.empty()) co_return failure(empty_edit);

  // Only the first occurrence of the selection is replaced.
  std::string content = replacement;
  if (!selected.empty()) {
    content = *current;
    content.replace(content.find(selected), selected.size(), replacement);
  }
  co_return co_await save_edit(state, std::move(folder), body.path, std::move(*current), std::move(content));
}

}  // namespace qm::workspace
