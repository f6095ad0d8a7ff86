// How a model is asked, in one place: the mode of a run, the message list,
// the reply record and the typed failure of a model call. The clients live
// beside this header: the gateway (model/gateway.hpp), Anthropic's Messages
// API (model/claude.hpp) and the stream relay they share (model/stream.hpp).
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::model {

// Which model a run asks: the gateway's two models or Claude. Plan mode is a
// separate flag of the run, not a mode of the model.
enum class Mode { fast, deep, claude };

// How the model calls tools: JSON objects in its reply text, or the server's
// own tool-call fields.
enum class ToolFormat { text, native };

// The model message list in the chat-completions form, one list for the
// whole run: {"role": "system" | "user" | "assistant", "content": text}
// objects; with native tool calls also an assistant message's "tool_calls"
// [{"id", "type": "function", "function": {"name", "arguments"}}] and one
// {"role": "tool", "tool_call_id", "content"} message for each call. The
// Claude client converts it to content blocks.
using Messages = boost::json::array;

// A tool offered to the model in the server's own tool-call fields.
struct ToolOffer {
  std::string_view name;
  std::string_view description;
  boost::json::object parameters;  // a JSON Schema of the arguments object
};

// A tool call the server sent in its own fields, assembled from the stream.
struct NativeCall {
  std::string id;
  std::string name;       // as the tool list names it, whatever name travelled
  std::string arguments;  // JSON text as streamed; "{}" when none came
};

// What the server counted for one request.
struct Usage {
  std::int64_t prompt = 0;
  std::int64_t completion = 0;
};

struct ModelReply {
  std::string text;       // every answer piece, in order, thinking left out
  bool streamed = false;  // some piece went to the browser as answer text
  bool stopped = false;   // the run's stop signal ended the stream
  bool cut = false;       // the server stopped the reply at its token limit
  std::vector<NativeCall> calls;
  std::string thinking;        // what a reasoning model thought aloud
  std::optional<Usage> usage;  // when the server reported it
};

// Why a model call failed, with the sentence it is reported by.
struct Error {
  enum class Kind {
    unreachable,  // the request never got an answer: no connection, or the time ran out
    refused,      // the server answered with a status outside 200..299
    broken,       // the reply failed on the way: an error event, a cut body, an empty reply
    unusable,     // the call was not made: no key, or the settings do not allow it
  };
  // The causes the user can fix in the settings.
  enum class Cause {
    other,
    nothing_listens,  // the connection was refused
    key_refused,      // 401
    no_such_model,    // a 404, or an error saying the model does not exist
    tools_refused,    // the model cannot take the tool list
  };
  Kind kind;
  std::string text;
  Cause cause = Cause::other;
  std::string fix;  // the sentence that names the fix, when the cause is known

  // The sentence to show: the fix when there is one, else the text.
  const std::string& shown() const { return fix.empty() ? text : fix; }
};

}  // namespace qm::model
