/*
 * Builds the text that describes the workspace to the model and keeps the conversation within a
 * byte budget. build_context joins the file list, the project rules, matching index symbols, the
 * extensions, the open file with its relevant passages, the "@"-marked files and the plan line. It
 * then cuts the whole text to the mode's context size. agent_limits supplies those sizes per mode,
 * with Plan mode lowering the first one. fit_messages drops the oldest exchanges after the first
 * message, then cuts the description part of the first message if the list is still too large.
 */
#include "agent/context.hpp"

#include <algorithm>
#include <boost/json/serialize.hpp>

#include "agent/protocol.hpp"
#include "files/files.hpp"
#include "project/project.hpp"
#include "text/utf8.hpp"
#include "workspace/workspace.hpp"

namespace qm::agent {

namespace {

constexpr std::size_t context_symbols = 12;
constexpr std::size_t open_file_passages = 2;
constexpr std::string_view plan_line = "\nPlan mode is on. Do not change files. Reply with a numbered plan.\n";
// Stripped from both ends of a word before it is read as "@path".
constexpr std::string_view at_word_trim = "\"'(),.:;`";

// When the tree cannot be listed, only the header with the folder is returned. Invalid UTF-8 in
// the folder path is replaced so the prompt stays valid text.
std::string file_list(const std::filesystem::path& workspace) {
  std::string piece = "Folder: " + text::replace_invalid_utf8(workspace.string()) + "\nFiles:\n";
  auto tree = workspace::list_tree(workspace);
  if (!tree) return piece;
  auto paths = workspace::flatten_files(*tree);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) piece.push_back('\n');
    piece.append(paths[i]);
  }
  return piece;
}

// Rules that are empty or only whitespace add nothing.
std::string rules_piece(const std::filesystem::path& workspace, std::size_t limit) {
  auto rules = project::read_rules(workspace);
  if (text::trim(rules).empty()) return {};
  return "\nProject rules:\n" + std::string(text::take_chars(rules, limit)) + "\n";
}

std::string index_piece(const std::vector<codebase::Symbol>& index, std::string_view message) {
  // Up to 12 symbols, in the index's order.
  auto symbols = matching_symbols(index, message, context_symbols);
  if (symbols.empty()) return {};
  std::string piece = "\nCode index:\n";
  for (const auto& symbol : symbols)
    piece.append(symbol.path)
        .append(":")
        .append(std::to_string(symbol.line))
        .append(" ")
        .append(symbol.name)
        .append("\n");
  return piece;
}

std::string extensions_piece(const std::filesystem::path& workspace) {
  auto extensions = project::read_extensions(workspace);
  if (extensions.empty()) return {};
  std::string piece = "\nExtensions:\n";
  for (const auto& extension : extensions)
    piece.append(extension.name).append(" — ").append(extension.description).append("\n");
  return piece;
}

// An unset or unreadable open file adds nothing. Otherwise the file's start goes in, cut to the
// mode's size, followed by up to two passages that match the message.
std::string open_file_piece(const TurnRequest& request, const AgentLimits& limits) {
  if (request.open_path.empty()) return {};
  auto content = files::read_text(request.workspace, request.open_path);
  if (!content) return {};
  std::string piece = "\nThe file open in the editor is " + request.open_path + ":\n" +
                      std::string(text::take_chars(*content, limits.open_file_chars)) + "\n";
  for (const auto& passage : relevant_passages(*content, request.message, open_file_passages))
    piece.append("\nRelevant passage at line ")
        .append(std::to_string(passage.line))
        .append(":\n")
        .append(passage.text)
        .append("\n");
  return piece;
}

// The paths the message marks with "@", in order, without repeats.
std::vector<std::string> marked_paths(std::string_view message, std::size_t limit) {
  std::vector<std::string> paths;
  for (auto word : text::split_white_space(message)) {
    auto first = word.find_first_not_of(at_word_trim);
    if (first == std::string_view::npos) continue;
    word = word.substr(first, word.find_last_not_of(at_word_trim) - first + 1);
    if (word.size() < 2 || word.front() != '@') continue;
    std::string path(word.substr(1));
    // Duplicates are skipped before the limit check, so a repeated path does not use up a slot.
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
    if (paths.size() == limit) break;
    paths.push_back(std::move(path));
  }
  return paths;
}

std::string marked_files_piece(const TurnRequest& request, const AgentLimits& limits) {
  std::string piece;
  for (const auto& path : marked_paths(request.message, limits.at_files)) {
    // The open file is already in the context, so marking it with "@" does not add it twice.
    if (path == request.open_path) continue;
    auto content = files::read_text(request.workspace, path);
    if (!content) continue;
    piece.append("\n@")
        .append(path)
        .append(":\n")
        .append(text::take_chars(*content, limits.at_file_chars))
        .append("\n");
  }
  return piece;
}

}  // namespace

// Claude gets the largest sizes and fast is the default for any other mode.
AgentLimits agent_limits(Mode mode, bool plan) {
  switch (mode) {
    case Mode::claude: return {plan ? 3 : 12, 16, 4000, 20000, 6, 6000, 4000, 50000, 4096};
    case Mode::deep: return {plan ? 3 : 10, 8, 1000, 5000, 4, 1200, 1500, 8000, 1400};
    case Mode::fast: break;
  }
  return {plan ? 2 : 8, 8, 900, 4000, 4, 1000, 1200, 9000, 900};
}

std::vector<codebase::Symbol> matching_symbols(const std::vector<codebase::Symbol>& index, std::string_view message,
                                               std::size_t count) {
  // When the message yields no query words, every symbol matches and the first `count` of the
  // index are taken.
  auto words = query_words(message);
  std::vector<codebase::Symbol> symbols;
  for (const auto& symbol : index) {
    if (symbols.size() == count) break;
    if (words.empty() || matches_words(symbol.name, words) || matches_words(symbol.path, words))
      symbols.push_back(symbol);
  }
  return symbols;
}

std::string build_context(const TurnRequest& request, const AgentLimits& limits,
                          const std::vector<codebase::Symbol>& index) {
  std::string description = file_list(request.workspace);
  description.append(rules_piece(request.workspace, limits.rules_chars));
  description.append(index_piece(index, request.message));
  description.append(extensions_piece(request.workspace));
  description.append(open_file_piece(request, limits));
  description.append(marked_files_piece(request, limits));
  if (request.plan) description.append(plan_line);
  // The cut keeps the start of the text, so the pieces appended last are the first to be lost.
  return std::string(text::take_chars(description, limits.context_chars));
}

}  // namespace qm::agent

namespace qm::agent {

namespace {

std::size_t json_bytes(const boost::json::value& value) { return boost::json::serialize(value).size(); }

// How many messages from `at` make one unit: a message with calls and the
// tool messages that answer them, or one message.
std::size_t unit_at(const Messages& messages, std::size_t at) {
  // Example: when message 1 carries tool_calls and messages 2 and 3 have role "tool", the unit at
  // 1 is three messages long.
  std::size_t end = at + 1;
  if (messages[at].as_object().contains("tool_calls"))
    while (end < messages.size() && messages[end].at("role") == "tool") ++end;
  return end - at;
}

}  // namespace

Fitted fit_messages(Messages& messages, std::size_t& opening, std::size_t prompt_bytes, std::size_t budget_bytes) {
  Fitted fitted;
  auto bytes = json_bytes(messages);
  // Message 0 is always kept, and only messages before `opening` are dropped, one unit at a time
  // from the oldest. The count is capped at `opening - 1` so a unit never reaches past `opening`.
  while (bytes > budget_bytes && opening > 1 && opening < messages.size()) {
    auto count = std::min(unit_at(messages, 1), opening - 1);
    // The extra byte per message is the comma that separates it in the serialized array.
    for (std::size_t i = 1; i <= count; ++i) bytes -= json_bytes(messages[i]) + 1;
    messages.erase(messages.begin() + 1, messages.begin() + 1 + static_cast<std::ptrdiff_t>(count));
    opening -= count;
    fitted.dropped += count;
  }
  if (bytes <= budget_bytes || messages.empty()) return fitted;
  auto& content = messages[0].as_object()["content"];
  if (!content.is_string() || content.get_string().size() <= prompt_bytes) return fitted;
  std::string_view text = content.get_string();
  // Example: bytes 10,500 against a budget of 10,000 makes 500 over. With a 2,000-byte
  // description, its first 1,500 bytes are kept after the prompt.
  auto over = bytes - budget_bytes;
  auto description = text.substr(prompt_bytes);
  auto kept =
      over >= description.size() ? std::string_view() : text::take_bytes(description, description.size() - over);
  content = boost::json::string(std::string(text.substr(0, prompt_bytes)) + std::string(kept));
  fitted.description_cut = true;
  return fitted;
}

}  // namespace qm::agent
