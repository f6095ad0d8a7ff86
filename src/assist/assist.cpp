#include "assist/assist.hpp"

#include <algorithm>
#include <boost/json/value_from.hpp>
#include <optional>
#include <vector>

#include "changes/changes.hpp"
#include "codebase/codebase.hpp"
#include "files/files.hpp"
#include "http/typed.hpp"
#include "model/gateway.hpp"
#include "platform/blocking.hpp"
#include "store/store.hpp"
#include "text/utf8.hpp"

namespace qm::assist {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

constexpr std::string_view fence = "```";
constexpr model::Mode assist_mode = model::Mode::fast;

constexpr std::size_t shortest_word = 2;   // typed before the index is asked
constexpr std::size_t before_chars = 800;  // of the text before the cursor, in the prompt
constexpr std::size_t after_chars = 200;   // of the text after it
constexpr std::size_t model_insert_chars = 80;
constexpr std::size_t inline_chars = 4000;  // the longest selection or file an edit rewrites

constexpr std::string_view key_missing = "Add the gateway API key.";
constexpr std::string_view no_instruction = "Say what to change.";
constexpr std::string_view selection_missing = "The selection is not in the file.";
constexpr std::string_view empty_edit = "The model returned an empty edit.";
constexpr std::string_view answer_cut = "The model's answer was cut short, so the file was left as it is.";
// The reply may be about twice the text it rewrites, in tokens of about 4
// bytes, with room for a short addition.
constexpr long long edit_reply_factor = 2;
constexpr long long edit_bytes_per_token = 4;
constexpr long long edit_token_margin = 256;
constexpr std::string_view too_long_to_rewrite =
    "That is too long to rewrite in one go, so the file was left as it is. Select a smaller part.";

std::string prompt_of(const std::vector<std::string>& parts) { return text::join_lines(parts); }

std::string completion_prompt(std::string_view before, std::string_view after) {
  return prompt_of(
      {"Continue the code at the cursor. Reply with only the text to insert, at most 80 characters, "
       "and no markdown.",
       "", "Before the cursor:", std::string(text::take_last_chars(before, before_chars)), "",
       "After the cursor:", std::string(text::take_chars(after, after_chars))});
}

std::string selection_prompt(std::string_view instruction, std::string_view selected) {
  return prompt_of({"Replace the selected text. Reply with only the replacement and no markdown fence.",
                    "Instruction: " + std::string(instruction), "", "Selected:", std::string(selected)});
}

std::string whole_file_prompt(std::string_view instruction, std::string_view current) {
  return prompt_of({"Rewrite the file to follow this instruction. Reply with only the full file and no markdown fence.",
                    "Instruction: " + std::string(instruction), "", "File:", std::string(current)});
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
asio::awaitable<std::optional<std::string>> index_completion(const core::SharedState& state, std::string word,
                                                             std::string path) {
  return platform::blocking([state, word = std::move(word), path = std::move(path)] {
    auto index = codebase::build_index(core::workspace_folder(*state));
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

asio::awaitable<model::Gateway> gateway_settings(const core::SharedState& state) {
  return platform::blocking([state] { return model::saved_gateway(state->pool); });
}

// The file's text, empty when there is no such file; nothing when the file
// is there but too large or not text, so that no edit replaces it.
asio::awaitable<std::optional<std::string>> current_text(const std::filesystem::path& folder, std::string path) {
  return platform::blocking([folder, path = std::move(path)]() -> std::optional<std::string> {
    auto text = files::read_text(folder, path);
    if (text) return std::move(*text);
    if (text.error().kept()) return std::nullopt;
    return std::string();
  });
}

// The conflict when a version is given and the file is no longer at it.
asio::awaitable<std::optional<json::value>> version_conflict(const std::filesystem::path& folder, std::string path,
                                                             std::optional<std::string> version) {
  return platform::blocking([folder, path = std::move(path), version = std::move(version)] {
    return changes::check_version(folder, path, version);
  });
}

// The token cap of an edit's reply: sized to the text it rewrites, never
// more than the mode's cap.
int edit_tokens(std::size_t rewritten_bytes, int mode_cap) {
  auto wanted = static_cast<long long>(rewritten_bytes) / edit_bytes_per_token * edit_reply_factor + edit_token_margin;
  return static_cast<int>(std::min<long long>(wanted, mode_cap));
}

// Writes the edit with its checkpoint in the current chat.
asio::awaitable<json::value> save_edit(const core::SharedState& state, std::filesystem::path folder, std::string path,
                                       std::string content, std::optional<std::string> version) {
  return platform::blocking([state, folder = std::move(folder), path = std::move(path), content = std::move(content),
                             version = std::move(version)]() -> json::value {
        // The file may have changed while the model wrote.
        if (auto refused = changes::check_version(folder, path, version)) return std::move(*refused);
        changes::Ledger ledger{state->pool, store::current_chat_id(state->pool).value_or(0)};
        auto change = changes::apply_change(ledger, folder, path, content);
        if (!change)
          return changes::failure(change.error().kind == changes::ChangeError::Kind::kept ? changes::file_kept
                                                                                          : files::write_failed);
        return changes::change_json(*change);
      });
}

asio::awaitable<http::Reply> complete_reply(core::SharedState state, CompleteBody body) {
  co_return http::json_reply(co_await complete(std::move(state), std::move(body)));
}

asio::awaitable<http::Reply> inline_reply(core::SharedState state, InlineBody body) {
  co_return http::json_reply(co_await inline_edit(std::move(state), std::move(body)));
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
          http::required_string(object, "instruction"), http::optional_string(object, "version")};
}

asio::awaitable<json::value> complete(core::SharedState state, CompleteBody body) {
  // A name being typed is finished from the index, without the model.
  std::string word(typed_word(body.before));
  if (word.size() >= shortest_word) {
    auto rest = co_await index_completion(state, std::move(word), body.path);
    if (rest) co_return completion(*rest, "index");
  }
  if (!body.model) co_return completion("", "none");

  auto gateway = co_await gateway_settings(state);
  if (model::gateway_key_missing(gateway.address, gateway.key)) co_return completion_failed(key_missing);
  auto prompt = completion_prompt(body.before, body.after);
  auto reply = co_await model::gateway_complete(*state->client, gateway, assist_mode, std::move(prompt));
  if (!reply) co_return completion_failed(reply.error().shown());
  co_return completion(model_insert(reply->text), "model");
}

asio::awaitable<json::value> inline_edit(core::SharedState state, InlineBody body) {
  using changes::failure;
  std::string instruction(text::trim(body.instruction));
  if (instruction.empty()) co_return failure(no_instruction);

  // A file that does not exist yet reads as empty, so the edit creates it.
  auto folder = co_await core::workspace_folder_async(state);
  if (auto refused = co_await version_conflict(folder, body.path, body.version)) co_return std::move(*refused);
  auto current = co_await current_text(folder, body.path);
  if (!current) co_return failure(changes::file_kept);
  const std::string& selected = body.selected;
  if (!selected.empty() && current->find(selected) == std::string::npos) co_return failure(selection_missing);

  auto gateway = co_await gateway_settings(state);
  if (model::gateway_key_missing(gateway.address, gateway.key)) co_return failure(key_missing);
  // The reply replaces all of the text it rewrites, so the model must see all of it.
  std::string_view rewritten = selected.empty() ? std::string_view(*current) : std::string_view(selected);
  if (text::char_count(rewritten) > inline_chars) co_return failure(too_long_to_rewrite);
  auto prompt = selected.empty() ? whole_file_prompt(instruction, *current) : selection_prompt(instruction, selected);
  auto reply = co_await model::gateway_complete(*state->client, gateway, assist_mode, std::move(prompt),
                                                edit_tokens(rewritten.size(), gateway.max_tokens(assist_mode)));
  if (!reply) co_return failure(reply.error().fix.empty() ? model::server_silent : reply.error().fix);
  if (reply->cut) co_return failure(answer_cut);
  std::string replacement(text::trim(strip_fence(reply->text)));
  if (replacement.empty()) co_return failure(empty_edit);

  // Only the first occurrence of the selection is replaced.
  std::string content = replacement;
  if (!selected.empty()) {
    content = *current;
    content.replace(content.find(selected), selected.size(), replacement);
  }
  co_return co_await save_edit(state, std::move(folder), body.path, std::move(content), std::move(body.version));
}

void add_routes(http::Router& router, const core::SharedState& state) {
  http::add_json_route<CompleteBody>(
      router, http::Method::post, "/api/complete",
      [state](http::Request, CompleteBody body) { return complete_reply(state, std::move(body)); });
  http::add_json_route<InlineBody>(router, http::Method::post, "/api/inline", [state](http::Request, InlineBody body) {
    return inline_reply(state, std::move(body));
  });
}

}  // namespace qm::assist
