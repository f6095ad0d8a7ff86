// Every write of a workspace file on behalf of the user or the agent: a
// change recorded with a checkpoint of the text before it, its undo, the
// revert of one hunk, the one JSON form of a change, and the plain save of
// the editor. Every function blocks on the disk and the store; run them on
// the blocking pool.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace qm::changes {

// A change that was written.
struct Change {
  std::string path;  // display path of the written file
  std::string before;
  std::string content;
  std::int64_t checkpoint = 0;  // 0 when it could not be recorded
};

// "(no text change)", the first lines of a new file, or the differing lines.
std::string summary_of(const Change& change);

// The previews of the change's hunks, in order.
std::vector<std::string> hunk_previews(const Change& change);

// The change's hunks with their lines, for a diff with line numbers: per
// hunk {"index", "old_start", "new_start" (from 1: the first changed line,
// or the line a region that only adds or only removes stands before),
// "removed", "added", "context_before", "context_after"}.
boost::json::array hunk_details(const Change& change);

// {"ok": true, "path", "content", "version", "diff", "checkpoint", "hunks",
// "hunk_details"}.
boost::json::object change_json(const Change& change);

// The version of a file's text as the editor loaded it: the SHA-256 of its
// bytes, in hex. A save, an inline edit or a hunk revert that names one is
// refused when the file no longer holds those bytes.
std::string version_of(std::string_view content);

// {"ok": false, "conflict": true, "error": "<path> changed on disk since you opened it."}
boost::json::value conflict(std::string_view display_path);

// With no version given, nothing. Otherwise the conflict when the file does
// not hold the bytes the version names: other bytes, a file gone, or one now
// too large or not text. A path the gate refuses, or a read that fails
// otherwise, is left to the write to report.
std::optional<boost::json::value> check_version(const std::filesystem::path& workspace, std::string_view path,
                                                const std::optional<std::string>& version);

// What a change that would replace a file too large or not text says.
inline constexpr std::string_view file_kept = "That file is too large or not text, so it was left as it is.";

struct ChangeError {
  enum class Kind {
    kept,     // the file is there but too large or not text: it is never replaced
    refused,  // the path, or the file's old text, cannot be read
    unwritten,
  };
  Kind kind;
  std::string text;  // the sentence of the read or the write that failed
};

// Where a change is recorded: the database and the chat it belongs to.
struct Ledger {
  store::Pool pool;
  std::int64_t chat_id = 0;
};

// Makes `content` the file's whole text after reading its old text (a
// missing file counts as empty), then records the old text as a checkpoint
// of the chat. The write stands even when its checkpoint cannot be recorded.
std::expected<Change, ChangeError> apply_change(const Ledger& ledger, const std::filesystem::path& workspace,
                                                std::string_view path, std::string_view content);

// Restores the text before the change, or deletes the file the change made.
// The checkpoint is marked undone first and stays so whatever follows.
// {"ok": true, "path", "content", "version", "latest"} or {"ok": false,
// "error"}; "latest" is the chat's newest change still not undone, 0 when
// none is left.
boost::json::value undo_change(const store::Pool& pool, const std::filesystem::path& workspace, std::int64_t id);

// Marks the change kept on review: its card no longer offers it for review.
// {"ok": true} or {"ok": false, "error"} when it is gone or undone.
boost::json::value keep_change(const store::Pool& pool, std::int64_t id);

// The change a checkpoint began, told against the file as it is now: the
// change JSON with "state" "open", "kept" or "undone" (an undone or kept
// change is not told again), or {"ok": false, "error"} when it is gone.
boost::json::value change_now(const store::Pool& pool, const std::filesystem::path& workspace, std::int64_t id);

// A stored work card as it stands now, or null when there is none: each
// file's change marked "open", "kept", "undone" or "gone" (its checkpoint no
// longer there), and an open one told afresh against the file as it is, so
// that its hunks are the ones a revert acts on.
boost::json::value card_now(const store::Pool& pool, const std::filesystem::path& workspace, std::string_view stored);

// Puts one hunk's removed lines back in place of its added ones; the change
// JSON of the file against its checkpoint, or {"ok": false, "error"}. With a
// version, a file that changed since that version is left as it is and the
// answer is the conflict.
boost::json::value revert_hunk(const store::Pool& pool, const std::filesystem::path& workspace, std::int64_t id,
                               std::uint64_t index, const std::optional<std::string>& version = std::nullopt);

// Saves the text as the file's whole text, with no checkpoint: the user's
// own save. Gives the display path, or the sentence of the failure.
std::expected<std::string, std::string> save_file(const std::filesystem::path& workspace, std::string_view path,
                                                  std::string_view content);

// The editor's save: save_file, answered as {"ok": true, "path", "version"}
// or {"error"}; with a version, the conflict when the file changed since,
// and nothing written.
boost::json::value save_loaded(const std::filesystem::path& workspace, std::string_view path, std::string_view content,
                               const std::optional<std::string>& version);

// {"ok": false, "error": text}.
boost::json::value failure(std::string_view text);

}  // namespace qm::changes
