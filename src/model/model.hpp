// How a model is asked, in one place: the mode of a run, the message list,
// the reply record and the typed failure of a model call. The clients live
// beside this header: the gateway (model/gateway.hpp), Anthropic's Messages
// API (model/claude.hpp) and the stream relay they share (model/stream.hpp).
#pragma once

#include <boost/json/array.hpp>
#include <string>
#include <string_view>

namespace qm::model {

// Which model a run asks: the gateway's two models or Claude. Plan mode is a
// separate flag of the run, not a mode of the model.
enum class Mode { fast, deep, claude };

// How the model calls tools: JSON objects in its reply text, or the server's
// own tool-call fields.
enum class ToolFormat { text, native };

// The model message list: {"role": "system" | "user" | "assistant",
// "content": text} objects, one list for the whole run.
using Messages = boost::json::array;

struct ModelReply {
  std::string text;       // every piece, in order
  bool streamed = false;  // some piece went to the browser as answer text
  bool stopped = false;   // the run's stop signal ended the stream
  bool cut = false;       // the server stopped the reply at its token limit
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
  };
  Kind kind;
  std::string text;
  Cause cause = Cause::other;
  std::string fix;  // the sentence that names the fix, when the cause is known

  // The sentence to show: the fix when there is one, else the text.
  const std::string& shown() const { return fix.empty() ? text : fix; }
};

}  // namespace qm::model
