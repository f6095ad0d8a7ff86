// Tool calls a model writes as JSON in its answer text, as the stream sees
// them: which objects are calls, and a filter that keeps them out of the
// answer text the user is shown while naming each call as soon as it begins.
#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::model {

// The eleven names a reply may call; what each tool does is in the agent's
// tool table, which the build checks against this list.
inline constexpr std::string_view text_tool_names[] = {"run",       "edit",      "search",    "recall",
                                                       "publish",   "list_dir",  "remember",  "delegate",
                                                       "read_file", "extension", "write_file"};

bool is_text_tool_name(std::string_view name);

struct TextCall {
  std::string name;
  std::string arguments;  // compact JSON
};

// The call an object of a reply stands for: its "name" is a tool name (its
// "arguments" are the arguments), or the object is the whole arguments of a
// write_file ("path" with "content") or an edit ("path" with "find").
std::optional<TextCall> text_call_of(const boost::json::object& object);

// The work line of a call while it is being written: "Writing app.js…",
// "Editing app.js…", "Reading app.js…"; without a path yet, "Writing a file…".
std::string call_line(std::string_view name, std::string_view path);

// Splits a reply, as it streams in, into the text to show and the calls it
// holds. Every object that text_call_of takes for a call is left out of the
// shown text, and so is a ```json fence around nothing but calls; everything
// else goes through unchanged, fenced code blocks included. Text that may
// still become a call (an object from its "{" until it closes) is held back
// until that is decided.
class CallFilter {
 public:
  // A call as far as it is known: its tool and, once written, its path.
  struct Sign {
    std::string name;
    std::string path;
    bool operator==(const Sign&) const = default;
  };
  struct Out {
    std::string text;         // to show, in order
    std::vector<Sign> signs;  // each call that began, or whose path became known, in this piece
  };

  Out feed(std::string_view piece);
  // The end of the reply (also a stop): an unclosed object that began like a
  // call is dropped, other held text goes out.
  Out finish();

 private:
  enum class Mode { prose, fence_line, after_opener, object, after_call, closing_line };
  struct Frame {
    bool object = true;
    bool expect_key = true;
    std::string key;
  };

  void take(char c, Out& out);
  void take_in_object(char c, Out& out);
  void closed(Out& out);
  void release_object(Out& out, bool whole);
  void start_object();
  void string_ended(std::size_t end);
  void update_sign(Out& out);
  bool began_like_call() const;
  void redo(std::string_view text, Out& out);

  Mode mode_ = Mode::prose;
  bool line_start_ = true;  // only blanks since the last line break
  bool in_fence_ = false;
  bool wrapped_ = false;  // the object held follows a ```json line held with it
  std::string opener_;    // that line
  std::string held_;      // text held before the object: the opener and blanks, or blanks after a call
  std::string line_;      // a line beginning with a back-tick, until it is known to be a fence
  std::string object_;    // from its "{"

  // The object's scan: braces counted as the program reads them, strings
  // skipped, and the keys and values that name a call.
  std::size_t braces_ = 0;
  bool in_string_ = false, escaped_ = false;
  std::size_t string_start_ = 0;
  std::vector<Frame> frames_;
  std::optional<std::string> first_key_;
  bool has_path_ = false, has_content_ = false, has_find_ = false;
  std::string name_, path_, arguments_path_;
  Sign sign_;  // the last one given out for this object
};

// The text a reply shows: CallFilter fed the whole reply.
std::string shown_text(std::string_view reply);

}  // namespace qm::model
