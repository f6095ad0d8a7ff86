/*
 * Finds tool calls a model writes as JSON in its answer text and keeps them out of the text that
 * is shown. CallFilter is a state machine fed one character at a time. Prose passes through. A "{"
 * starts holding an object, whose keys and string values a small stack of frames tracks, so that a
 * Sign can go out while the call is still being written. When the braces balance, the object is
 * parsed and then either dropped as a call or released as text. A line beginning with a back-tick
 * is held until it is known to be a fence. An empty or json opener is held so that it, the calls
 * inside it and its closing fence can vanish together.
 */
#include "model/text_calls.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "text/utf8.hpp"

namespace qm::model {

namespace {

namespace json = boost::json;

// Keys and values longer than this are never a tool's name or a path.
constexpr std::size_t name_bytes = 4096;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text of a JSON string written with its quotes; empty when it is too
// long to be a name or does not read.
std::string decoded(std::string_view quoted) {
  // The cap keeps long values such as file contents from being parsed a second time; parsing the
  // quoted text undoes its JSON escapes.
  if (quoted.size() > name_bytes) return {};
  boost::system::error_code error;
  auto value = json::parse(quoted, error);
  if (error || !value.is_string()) return {};
  return std::string(value.get_string());
}

// How each tool's line begins, with and without the path it works on.
struct Verb {
  std::string_view name, with_path, alone;
};
// A name missing from this table still gets a line from call_line, in the form "Calling {name}…".
constexpr Verb verbs[] = {
    {"write_file", "Writing ", "Writing a file"},
    {"edit", "Editing ", "Editing a file"},
    {"read_file", "Reading ", "Reading a file"},
    {"list_dir", "Listing ", "Listing the folder"},
    {"search", "Searching ", "Searching the folder"},
    {"recall", "Recalling ", "Searching the notes"},
    {"run", "Running ", "Running a command"},
    {"publish", "Publishing ", "Publishing"},
    {"remember", "Saving a note on ", "Saving a note"},
    {"delegate", "Handing over ", "Handing a task to a subagent"},
    {"extension", "Running ", "Running an extension"},
};

}  // namespace

bool is_text_tool_name(std::string_view name) {
  return std::find(std::begin(text_tool_names), std::end(text_tool_names), name) != std::end(text_tool_names);
}

// The named form is tried first. After it, path with content counts as write_file before path with
// find counts as edit, so an object with all three keys is a write_file. Arguments of any JSON
// type are serialized, and missing arguments give "{}".
std::optional<TextCall> text_call_of(const json::object& object) {
  if (const auto* name = object.if_contains("name");
      name != nullptr && name->is_string() && is_text_tool_name(name->get_string())) {
    const auto* arguments = object.if_contains("arguments");
    return TextCall{std::string(name->get_string()),
                    arguments != nullptr ? json::serialize(*arguments) : std::string("{}")};
  }
  if (object.contains("path") && object.contains("content")) return TextCall{"write_file", json::serialize(object)};
  if (object.contains("path") && object.contains("find")) return TextCall{"edit", json::serialize(object)};
  return std::nullopt;
}

// Examples: ("edit", "app.js") gives "Editing app.js…", ("remember", "") gives "Saving a note…",
// and an unknown ("foo", "x") gives "Calling foo…" with the path left out.
std::string call_line(std::string_view name, std::string_view path) {
  const auto* verb = std::find_if(std::begin(verbs), std::end(verbs), [&](const Verb& v) { return v.name == name; });
  if (verb == std::end(verbs)) return "Calling " + std::string(name) + "…";
  if (path.empty()) return std::string(verb->alone) + "…";
  return std::string(verb->with_path) + std::string(path) + "…";
}

// All state carries from one call to the next, so a piece may end anywhere, even inside a key or a
// fence line.
CallFilter::Out CallFilter::feed(std::string_view piece) {
  Out out;
  for (char c : piece) take(c, out);
  return out;
}

// Sends text back through take; it is used when a held object proves not to be JSON, so that calls
// later in it can still be found.
void CallFilter::redo(std::string_view text, Out& out) {
  for (char c : text) take(c, out);
}

void CallFilter::take(char c, Out& out) {
  switch (mode_) {
    case Mode::prose:
      // Any "{" in prose starts a held object, even in mid-sentence; the check in take_in_object
      // lets most text that is not JSON go at once.
      if (c == '{') {
        start_object();
        return;
      }
      // A back-tick counts as a possible fence only when nothing but blanks precede it on its
      // line; anywhere else it is inline code and shows.
      if (c == '`' && line_start_) {
        line_ = "`";
        mode_ = Mode::fence_line;
        return;
      }
      out.text.push_back(c);
      // Stays true over blanks that follow a line break, so an indented fence is still seen.
      line_start_ = c == '\n' || (line_start_ && is_blank(c));
      return;

    case Mode::fence_line:
    case Mode::closing_line: {
      // Fewer than three back-ticks and then another character: e.g. "`x" at a line start sends
      // "`" out and reads x as prose.
      if (line_.size() < 3 && c != '`') {
        // Not a fence after all.
        if (mode_ == Mode::closing_line) {
          // In a closing line this means the fence held around dropped calls goes on with text:
          // its opener and blanks go out, and the fence counts as open.
          out.text += opener_ + held_;
          in_fence_ = true;
          opener_.clear(), held_.clear();
          wrapped_ = false;
        }
        out.text += line_;
        line_.clear();
        mode_ = Mode::prose;
        line_start_ = false;
        take(c, out);
        return;
      }
      if (c == '{') {
        // A fence line with more after its back-ticks: the object is read as anywhere else.
        if (mode_ == Mode::closing_line) {
          // After calls, a line such as "```{" ends the held fence without showing it; its
          // back-ticks are dropped along with it.
          opener_.clear(), held_.clear();
          wrapped_ = false;
        } else {
          // Otherwise the back-ticks show and flip the fence.
          in_fence_ = !in_fence_;
          out.text += line_;
        }
        line_.clear();
        mode_ = Mode::prose;
        line_start_ = false;
        take(c, out);
        return;
      }
      line_.push_back(c);
      if (c != '\n') return;
      if (mode_ == Mode::closing_line) {
        // The fence that closes calls alone goes with them.
        opener_.clear(), held_.clear(), line_.clear();
        wrapped_ = false;
        mode_ = Mode::prose;
        line_start_ = true;
        return;
      }
      // The fence's info string, lowercased, decides the case: an empty one or json may wrap
      // calls.
      auto info = text::ascii_lower(text::trim(text::strip_char(text::trim(line_), '`')));
      mode_ = Mode::prose;
      line_start_ = true;
      if (!in_fence_ && (info.empty() || info == "json")) {
        // May open a fence around a call: held until what follows shows.
        opener_ = std::move(line_);
        line_.clear();
        mode_ = Mode::after_opener;
        return;
      }
      // Any other fence line, and any fence line inside a fence, shows and flips in_fence_, so a
      // ```json line inside a code block is never held.
      in_fence_ = !in_fence_;
      out.text += line_;
      line_.clear();
      return;
    }

    case Mode::after_opener:
      // Blanks after the opener are held with it, so a dropped call takes them too.
      if (is_blank(c)) {
        held_.push_back(c);
        return;
      }
      // The object follows the opener; if it proves to be a call, the opener goes with it.
      if (c == '{') {
        wrapped_ = true;
        start_object();
        return;
      }
      // Anything else makes this an ordinary fence: the opener and blanks go out and the fence is
      // open.
      out.text += opener_ + held_;
      opener_.clear(), held_.clear();
      in_fence_ = true;
      mode_ = Mode::prose;
      line_start_ = true;
      take(c, out);
      return;

    case Mode::after_call:
      // Between calls in one fence, blanks are held. Another "{" may be a further call, and a
      // back-tick may close the fence.
      if (is_blank(c)) {
        held_.push_back(c);
        return;
      }
      if (c == '{') {
        start_object();
        return;
      }
      if (c == '`') {
        line_ = "`";
        mode_ = Mode::closing_line;
        return;
      }
      // The fence goes on with something else: it shows, without the calls.
      line_start_ = held_.find('\n') != std::string::npos;
      out.text += opener_ + held_;
      opener_.clear(), held_.clear();
      in_fence_ = true;
      wrapped_ = false;
      mode_ = Mode::prose;
      take(c, out);
      return;

    case Mode::object:
      take_in_object(c, out);
      return;
  }
}

// One object frame stands for the top level; the key flags, the names and the sign start afresh
// for each object.
void CallFilter::start_object() {
  mode_ = Mode::object;
  object_ = "{";
  braces_ = 1;
  in_string_ = escaped_ = false;
  frames_.assign(1, Frame{});
  first_key_.reset();
  has_path_ = has_content_ = has_find_ = false;
  name_.clear(), path_.clear(), arguments_path_.clear();
  sign_ = {};
}

void CallFilter::take_in_object(char c, Out& out) {
  object_.push_back(c);
  const std::size_t at = object_.size() - 1;
  // Inside a string only the closing quote matters; a backslash makes the next character plain, so
  // "a\"b" stays one string.
  if (in_string_) {
    if (escaped_)
      escaped_ = false;
    else if (c == '\\')
      escaped_ = true;
    else if (c == '"') {
      in_string_ = false;
      string_ended(at);
      update_sign(out);
    }
    return;
  }
  // Only a key or "}" may follow the "{" of a JSON object.
  if (!is_blank(c) && c != '"' && c != '}' && object_.find_first_not_of(" \t\r\n", 1) == at) {
    release_object(out, false);
    return;
  }
  switch (c) {
    case '"':
      in_string_ = true;
      string_start_ = at;
      break;
    case '{':
      ++braces_;
      frames_.push_back(Frame{});
      break;
    // Arrays push a frame that is not an object, so strings inside them are never taken for keys.
    case '[': frames_.push_back(Frame{false, false, {}}); break;
    case ']':
      // The size guard keeps the top frame.
      if (frames_.size() > 1 && !frames_.back().object) frames_.pop_back();
      break;
    case '}':
      // The outermost brace closes the object.
      if (--braces_ == 0) {
        closed(out);
        return;
      }
      // Pops back through the innermost object frame, together with any arrays left open inside
      // it.
      while (frames_.size() > 1) {
        bool object = frames_.back().object;
        frames_.pop_back();
        if (object) break;
      }
      break;
    case ':':
      if (frames_.back().object) frames_.back().expect_key = false;
      break;
    case ',':
      if (frames_.back().object) frames_.back().expect_key = true;
      break;
    default: break;
  }
}

// Only strings in object frames matter. Example: {"name":"edit","arguments":{"path":"a.js"}} sets
// name_ to edit at depth 1, and sets arguments_path_ to a.js at depth 2 because frames_[0].key is
// still arguments at that point.
void CallFilter::string_ended(std::size_t end) {
  auto quoted = std::string_view(object_).substr(string_start_, end - string_start_ + 1);
  auto& top = frames_.back();
  if (!top.object) return;
  if (top.expect_key) {
    top.key = decoded(quoted);
    if (frames_.size() == 1) {
      // Only the first top-level key is kept, for began_like_call.
      if (!first_key_) first_key_ = top.key;
      has_path_ = has_path_ || top.key == "path";
      has_content_ = has_content_ || top.key == "content";
      has_find_ = has_find_ || top.key == "find";
    }
    return;
  }
  if (frames_.size() == 1 && top.key == "name") name_ = decoded(quoted);
  if (frames_.size() == 1 && top.key == "path") path_ = decoded(quoted);
  if (frames_.size() == 2 && frames_[0].key == "arguments" && top.key == "path") arguments_path_ = decoded(quoted);
}

// Runs after each closed string, so a sign goes out once the name is complete and again when the
// path is known, never twice the same. Example: {"content":"x","path" gives {write_file, ""}
// before the path's value is read, then {write_file, that path} after it.
void CallFilter::update_sign(Out& out) {
  Sign now;
  if (is_text_tool_name(name_)) {
    now = {name_, arguments_path_};
  } else if (has_path_ && (has_content_ || has_find_)) {
    now = {has_content_ ? "write_file" : "edit", path_};
  }
  if (now.name.empty() || now == sign_) return;
  sign_ = now;
  out.signs.push_back(std::move(now));
}

// Decides at the end of the reply whether an unclosed object is dropped. It is dropped once a sign
// went out, when its first key is name or path, when nothing follows its "{", or while its first
// key so far is a prefix of either, e.g. {"na.
bool CallFilter::began_like_call() const {
  if (!sign_.name.empty()) return true;
  if (first_key_) return *first_key_ == "name" || *first_key_ == "path";
  // Cut right after its "{".
  if (object_.find_first_not_of(" \t\r\n", 1) == std::string::npos) return true;
  if (!in_string_ || frames_.size() != 1) return false;
  // Still inside the first key.
  auto partial = std::string_view(object_).substr(string_start_ + 1);
  return std::string_view("name").starts_with(partial) || std::string_view("path").starts_with(partial);
}

void CallFilter::closed(Out& out) {
  boost::system::error_code error;
  auto value = json::parse(object_, error);
  std::optional<TextCall> call;
  if (!error && value.is_object()) call = text_call_of(value.get_object());
  // A call the scan gave no sign for is named here, with its path read from the parsed arguments.
  if (call && sign_.name.empty()) {
    std::string path;
    boost::system::error_code unread;
    json::value arguments = json::parse(call->arguments, unread);
    if (!unread && arguments.is_object())
      if (const auto* named = arguments.get_object().if_contains("path"); named != nullptr && named->is_string())
        path = named->get_string();
    sign_ = {call->name, std::move(path)};
    out.signs.push_back(sign_);
  }
  // An object that began as a call and does not read as JSON is a broken
  // call: it is dropped too.
  if (call || (error && !sign_.name.empty())) {
    object_.clear();
    // Inside a held fence the filter waits for more calls or for the closing fence; the blanks
    // before this call went with it.
    if (wrapped_) {
      held_.clear();
      mode_ = Mode::after_call;
    } else {
      mode_ = Mode::prose;
      line_start_ = false;
    }
    return;
  }
  // Not a call: text that reads as JSON goes out as written, and text that does not is read again.
  release_object(out, !error);
}

void CallFilter::release_object(Out& out, bool whole) {
  auto text = std::move(object_);
  object_.clear();
  // A wrapped object that is not a call shows its opener, and the fence is then open.
  if (wrapped_) {
    out.text += opener_;
    opener_.clear();
    in_fence_ = true;
    wrapped_ = false;
  }
  out.text += held_;
  held_.clear();
  mode_ = Mode::prose;
  line_start_ = false;
  if (whole) {
    out.text += text;
    return;
  }
  // Not JSON: the "{" is text, and what follows it is read again.
  out.text.push_back('{');
  // Reading again may start another object or fence, which later pieces continue.
  redo(std::string_view(text).substr(1), out);
}

CallFilter::Out CallFilter::finish() {
  Out out;
  switch (mode_) {
    case Mode::prose: break;
    case Mode::fence_line: out.text += line_; break;
    case Mode::closing_line:
      // A closing line that has its three back-ticks ends the fence together with its calls and is
      // dropped; a shorter one shows along with the held opener and blanks.
      if (!line_.starts_with("```")) out.text += opener_ + held_ + line_;
      break;
    case Mode::after_opener: out.text += opener_ + held_; break;
    // The opener and the blanks held after calls are dropped together with those calls.
    case Mode::after_call: break;
    case Mode::object:
      // An unclosed object that began like a call is dropped, e.g. when a reply stops in the
      // middle of a call.
      if (began_like_call()) break;
      release_object(out, false);
      {
        // What followed the "{" may hold an object of its own.
        auto rest = finish();
        out.text += rest.text;
        for (auto& sign : rest.signs) out.signs.push_back(std::move(sign));
      }
      break;
  }
  // Everything is reset, so the filter can take another reply.
  mode_ = Mode::prose;
  line_start_ = true;
  in_fence_ = wrapped_ = false;
  opener_.clear(), held_.clear(), line_.clear(), object_.clear();
  return out;
}

// finish's text follows feed's, so text still held at the end shows unless it is a call being
// dropped.
std::string shown_text(std::string_view reply) {
  CallFilter filter;
  auto text = filter.feed(reply).text;
  text += filter.finish().text;
  return text;
}

}  // namespace qm::model
