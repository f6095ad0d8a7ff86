// The wire form of a streamed model reply, apart from the network: the data
// lines of an event stream cut out of received bytes, what one data payload
// of either server holds, the assembly of tool calls streamed in fragments,
// and the thinking a reasoning model writes between tags.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/model.hpp"

namespace qm::model {

// A piece of one streamed tool call: the call at `index` of the reply, its
// id and name when this piece opens it, and the next bytes of its arguments.
struct CallFragment {
  std::size_t index = 0;
  std::string_view id;
  std::string_view name;
  std::string_view arguments;
  bool opens = false;  // the piece opens a call, as a Messages tool_use block start does
};

// What one parsed data payload holds; views into the payload.
struct PayloadParts {
  std::string_view text;
  std::string_view thinking;
  std::vector<CallFragment> calls;
  std::optional<std::int64_t> prompt_tokens;
  std::optional<std::int64_t> completion_tokens;
  bool cut = false;  // the server stopped the reply at its token limit
};

// The payload's parts, or the error text that ends the call.
using PayloadRead = std::expected<PayloadParts, std::string>;

// The string at a JSON pointer of `value`; empty when there is none.
std::string_view string_at(const boost::json::value& value, std::string_view pointer);

// The whole number at a JSON pointer of `value`, or nothing.
std::optional<std::int64_t> count_at(const boost::json::value& value, std::string_view pointer);

// The most tokens a server's count is taken to say: far past any context,
// and small enough that sums and products of counts cannot overflow.
inline constexpr std::int64_t largest_token_count = std::int64_t{1} << 40;

// A token count at a JSON pointer of `value`, clamped to 0..largest_token_count.
std::optional<std::int64_t> token_count_at(const boost::json::value& value, std::string_view pointer);

// The most tool calls one reply carries; fragments that would open another are dropped.
inline constexpr std::size_t max_calls_per_reply = 16;

// Cuts the complete lines off the front of `buffer` (bytes, so a character
// split across chunks waits for its rest) and answers the payloads of its
// data lines, "[DONE]" left out.
std::vector<std::string> take_sse_payloads(std::string& buffer);

// A chat-completions payload: choices[0].delta's content, reasoning and
// tool_calls, finish_reason "length", a usage object, or its "error": the
// error's message (or the error itself when it is a string), else the value
// as compact JSON.
PayloadRead gateway_payload(const boost::json::value& payload);

// Assembles streamed call fragments into whole calls. Fragments are keyed by
// their index; an id that differs from the open call's at that index starts
// a new call (some servers send every call at index 0), a repeated id or
// name continues it. At most max_calls_per_reply calls open; a fragment that
// would open another is dropped.
class CallAssembler {
 public:
  void add(const CallFragment& fragment);
  bool empty() const { return calls_.empty(); }
  // The calls in the order they opened; arguments "{}" where none came.
  std::vector<NativeCall> finish() &&;

 private:
  std::vector<NativeCall> calls_;
  // The position in calls_ of the newest call at each index.
  std::unordered_map<std::size_t, std::size_t> newest_;
};

// Separates what a model writes between <think> and </think> from its
// answer, whatever the cuts of the stream; a tag split across pieces waits
// for its rest.
class ThinkSplitter {
 public:
  struct Split {
    std::string answer;
    std::string thinking;
  };
  Split feed(std::string_view piece);
  // What is held back at the end of the stream.
  Split finish();

 private:
  bool thinking_ = false;
  std::string held_;
};

}  // namespace qm::model
