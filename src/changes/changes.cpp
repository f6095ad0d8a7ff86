/*
 * Writes workspace files on behalf of a chat and reports what each write changed. apply_change
 * reads the old text, writes the new one and stores the old text as a checkpoint; undo_change,
 * keep_change, change_now and revert_hunk look that checkpoint up again by id. Every answer about
 * a change goes through change_json, which recomputes the diff, previews, hunk details and version
 * from the checkpoint's before text and a content text, so none of these are stored. card_now
 * refreshes a stored card by passing each file's checkpoint id to change_now. check_version guards
 * saves and reverts by comparing SHA-256 hex versions before any write.
 */
#include "changes/changes.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value_from.hpp>

#include "changes/hunks.hpp"
#include "files/files.hpp"
#include "text/sha256.hpp"
#include "text/utf8.hpp"

namespace qm::changes {

namespace {

namespace json = boost::json;

// Failure sentences, each sent through failure() as the error of an answer with "ok" false.
constexpr std::string_view nothing_to_undo = "Nothing to undo.";
constexpr std::string_view change_gone = "That change is already gone.";
constexpr std::string_view hunk_gone = "That hunk is already gone.";
constexpr std::string_view hunk_file_kept = "That file is too large or not text, so the hunk was left as it is.";

// The change of `before` into `content` at `path` under checkpoint `id`.
json::object changed(std::string path, std::string before, std::string content, std::int64_t id) {
  // Gives revert_hunk the same answer form as a fresh change, diffed against the checkpoint's
  // before text.
  return change_json(Change{std::move(path), std::move(before), std::move(content), id});
}

// Hunk positions are 0-based and the client gets them 1-based: a hunk with start 4 and old_start 3
// is sent as new_start 5 and old_start 4. The index stays 0-based, which is the form revert_hunk
// takes.
json::array details_of(const std::vector<Hunk>& hunks) {
  json::array details;
  for (const auto& hunk : hunks) {
    details.push_back(json::object{{"index", hunk.index},
                                   {"old_start", hunk.old_start + 1},
                                   {"new_start", hunk.start + 1},
                                   {"removed", json::value_from(hunk.removed)},
                                   {"added", json::value_from(hunk.added)},
                                   {"context_before", json::value_from(hunk.context_before)},
                                   {"context_after", json::value_from(hunk.context_after)}});
  }
  return details;
}

}  // namespace

// The summary compares lines by position rather than by the hunk diff, so one line inserted near
// the top lists each shifted line after it, up to the cut.
std::string summary_of(const Change& change) { return change_summary(change.before, change.content); }

std::vector<std::string> hunk_previews(const Change& change) {
  return previews(diff_hunks(change.before, change.content));
}

json::array hunk_details(const Change& change) { return details_of(diff_hunks(change.before, change.content)); }

// Diffs once and builds both the previews and the details from the same hunks, so the two lists
// agree in count and order; the version is of the text after the change.
json::object change_json(const Change& change) {
  auto hunks = diff_hunks(change.before, change.content);
  return {{"ok", true},
          {"path", change.path},
          {"content", change.content},
          {"version", version_of(change.content)},
          {"diff", summary_of(change)},
          {"checkpoint", change.checkpoint},
          {"hunks", json::value_from(previews(hunks))},
          {"hunk_details", details_of(hunks)}};
}

json::value failure(std::string_view text) { return json::object{{"ok", false}, {"error", text}}; }

std::string version_of(std::string_view content) { return text::sha256_hex(content); }

json::value conflict(std::string_view display_path) {
  return json::object{
      {"ok", false}, {"conflict", true}, {"error", std::string(display_path) + " changed on disk since you opened it."}};
}

std::optional<json::value> check_version(const std::filesystem::path& workspace, std::string_view path,
                                         const std::optional<std::string>& version) {
  // No version means no check. A path that does not resolve is not a conflict either, because the
  // write that follows reports it.
  if (!version) return std::nullopt;
  auto full = files::resolve_path(workspace, path);
  if (!full) return std::nullopt;
  auto current = files::read_text(workspace, path);
  if (current) {
    if (version_of(*current) == *version) return std::nullopt;
  } else if (current.error().kind != files::ReadError::Kind::missing && !current.error().kept()) {
    return std::nullopt;
  }
  // Reached with text at another version, with a missing file, or with one kept as too large or
  // not text; the path shown is the resolved display path.
  return conflict(files::display_path(workspace, *full));
}

std::expected<Change, ChangeError> apply_change(const Ledger& ledger, const std::filesystem::path& workspace,
                                                std::string_view path, std::string_view content) {
  // Stays empty for a missing file, and undo_change later takes that empty before text to mean a
  // file the change created.
  std::string before;
  if (auto current = files::read_text(workspace, path)) {
    before = std::move(*current);
  } else if (current.error().kind != files::ReadError::Kind::missing) {
    // A file that exists but is too large or not text counts as kept; any other read failure
    // refuses the change. Nothing is written in either case.
    auto kind = current.error().kept() ? ChangeError::Kind::kept : ChangeError::Kind::refused;
    return std::unexpected(ChangeError{kind, files::sentence(current.error())});
  }
  auto written = files::write_text(workspace, path, content);
  if (!written) return std::unexpected(ChangeError{ChangeError::Kind::unwritten, std::move(written.error())});
  // The checkpoint is keyed by the display path write_text returned, and undo and revert later
  // pass that path back to the file functions.
  auto checkpoint = store::insert_checkpoint(ledger.pool, ledger.chat_id, *written, before);
  return Change{std::move(*written), std::move(before), std::string(content), checkpoint.value_or(0)};
}

json::value undo_change(const store::Pool& pool, const std::filesystem::path& workspace, std::int64_t id) {
  auto checkpoint = store::get_checkpoint(pool, id);
  if (!checkpoint || !*checkpoint || (*checkpoint)->undone) return failure(nothing_to_undo);
  // Marks the checkpoint undone before any disk work, so a failed write or removal still leaves it
  // undone and a second undo answers nothing_to_undo.
  if (!store::mark_checkpoint_undone(pool, id)) return failure(nothing_to_undo);
  const std::string& path = (*checkpoint)->path;
  const std::string& before = (*checkpoint)->before;
  // Read after the mark, so this checkpoint is already excluded; a store error and a chat with
  // nothing left both give 0.
  auto latest = store::latest_checkpoint_id(pool, (*checkpoint)->chat_id).value_or(std::nullopt).value_or(0);
  // An empty before text stands for a file the change created, so undo removes the file instead of
  // writing it empty.
  if (!before.empty()) {
    auto written = files::write_text(workspace, path, before);
    if (!written) return failure(written.error());
    return json::object{
        {"ok", true}, {"path", *written}, {"content", before}, {"version", version_of(before)}, {"latest", latest}};
  }
  if (auto removed = files::remove_file(workspace, path); !removed) return failure(removed.error());
  return json::object{{"ok", true}, {"path", path}, {"content", ""}, {"version", version_of("")}, {"latest", latest}};
}

json::value keep_change(const store::Pool& pool, std::int64_t id) {
  auto checkpoint = store::get_checkpoint(pool, id);
  if (!checkpoint || !*checkpoint || (*checkpoint)->undone) return failure(change_gone);
  if (!store::mark_checkpoint_kept(pool, id)) return failure(change_gone);
  return json::object{{"ok", true}};
}

json::value change_now(const store::Pool& pool, const std::filesystem::path& workspace, std::int64_t id) {
  auto checkpoint = store::get_checkpoint(pool, id);
  if (!checkpoint || !*checkpoint) return failure(change_gone);
  auto& recorded = **checkpoint;
  // An undone or kept change answers with its path and state only; card_now then leaves that
  // file's earlier fields untouched.
  if (recorded.undone || recorded.kept)
    return json::object{{"ok", true}, {"path", recorded.path}, {"state", recorded.undone ? "undone" : "kept"}};
  // A file that cannot be read counts as empty, as a hunk revert takes it.
  auto current = files::read_text(workspace, recorded.path).value_or("");
  // Compares the checkpoint's before text with the current file, so later edits to the file show
  // in its hunks, and the indexes match the ones revert_hunk computes the same way.
  auto now = change_json(Change{recorded.path, std::move(recorded.before), std::move(current), id});
  now["state"] = "open";
  return now;
}

json::value card_now(const store::Pool& pool, const std::filesystem::path& workspace, std::string_view stored) {
  // An empty, unparsable or non-object card gives null; a card with no files array is returned as
  // parsed.
  if (stored.empty()) return nullptr;
  boost::system::error_code error;
  auto card = json::parse(stored, error);
  if (error || !card.is_object()) return nullptr;
  auto* card_files = card.as_object().if_contains("files");
  if (!card_files || !card_files->is_array()) return card;
  for (auto& entry : card_files->as_array()) {
    if (!entry.is_object()) continue;
    auto& file = entry.as_object();
    const auto* since = file.if_contains("since");
    // A missing or non-integer "since" counts as gone, like a checkpoint the store no longer has.
    auto now = since && since->is_int64() ? change_now(pool, workspace, since->as_int64()) : failure(change_gone);
    if (now.at("ok") != true) {
      file["state"] = "gone";
      continue;
    }
    auto& told = now.as_object();
    file["state"] = told["state"];
    // Only an open change gets a fresh diff, hunks, hunk_details and version; kept and undone
    // files keep what the card already held.
    if (told["state"] != "open") continue;
    // Moves fields out of the answer, which is not used again after this entry.
    for (const char* field : {"diff", "hunks", "hunk_details", "version"}) file[field] = std::move(told[field]);
  }
  return card;
}

json::value revert_hunk(const store::Pool& pool, const std::filesystem::path& workspace, std::int64_t id,
                        std::uint64_t index, const std::optional<std::string>& version) {
  auto checkpoint = store::get_checkpoint(pool, id);
  if (!checkpoint || !*checkpoint || (*checkpoint)->undone) return failure(change_gone);
  const std::string& path = (*checkpoint)->path;
  const std::string& before = (*checkpoint)->before;
  // The version is checked before the hunks are computed, because an index only means something
  // against the text the client last saw, and the hunks are recomputed from the checkpoint against
  // the current file.
  if (auto refused = check_version(workspace, path, version)) return std::move(*refused);

  // A file that cannot be read counts as empty, which restores the removed
  // lines; a file that is there but too large or not text is never overwritten.
  std::string current;
  if (auto text = files::read_text(workspace, path))
    current = std::move(*text);
  else if (text.error().kept())
    return failure(hunk_file_kept);

  auto hunks = diff_hunks(before, current);
  if (index >= hunks.size()) return failure(hunk_gone);
  const auto& hunk = hunks[index];
  // Example: before "a b c" and current "a X c" give hunk 0 with start 1, end 2 and removed [b];
  // the lines become [a] + [b] + [c].
  auto lines = text::split_lines(current);
  std::size_t end = std::min(hunk.end, lines.size());
  // Clamped so the slices below never go past the end of the current lines.
  std::size_t start = std::min(hunk.start, end);
  std::vector<std::string> reverted(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(start));
  reverted.insert(reverted.end(), hunk.removed.begin(), hunk.removed.end());
  reverted.insert(reverted.end(), lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
  std::string content = text::join_lines(reverted);
  // A trailing line feed is put back when the current text had one, and an empty result is written
  // as a single line feed.
  if (current.ends_with('\n') || content.empty()) content.push_back('\n');

  // The write's own error sentence is replaced by the generic write_failed one. The checkpoint is
  // left unchanged, so the answer is still diffed against its before text.
  if (!files::write_text(workspace, path, content)) return failure(files::write_failed);
  return changed(path, before, std::move(content), id);
}

std::expected<std::string, std::string> save_file(const std::filesystem::path& workspace, std::string_view path,
                                                  std::string_view content) {
  return files::write_text(workspace, path, content);
}

json::value save_loaded(const std::filesystem::path& workspace, std::string_view path, std::string_view content,
                        const std::optional<std::string>& version) {
  // On a conflict nothing is written; a failed write answers with "error" alone and no "ok" field.
  if (auto refused = check_version(workspace, path, version)) return std::move(*refused);
  auto written = save_file(workspace, path, content);
  if (!written) return json::object{{"error", written.error()}};
  return json::object{{"ok", true}, {"path", *written}, {"version", version_of(content)}};
}

}  // namespace qm::changes
