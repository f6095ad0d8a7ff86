// The model gateway: any chat-completions server, from the maker's hosted
// one to a local model server. A streamed completion for each agent step, a
// short one-shot completion for the editor, and the rule for when it needs a
// key.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "model/stream.hpp"
#include "store/store.hpp"

namespace qm::model {

// How a model server that did not answer is worded for the user.
inline constexpr std::string_view server_silent =
    "The model server did not answer. Check its address in the settings (Model server), then try again.";

// A gateway as the settings describe it.
struct Gateway {
  std::string address;
  std::string key;  // empty when none is saved
  std::string fast_model = "fast";
  std::string deep_model = "deep";
  int fast_max_tokens = 900;
  int deep_max_tokens = 1400;
  int fast_context_tokens = 0;  // 0: not known, nothing is trimmed
  int deep_context_tokens = 0;
  // How tool calls travel, on this server and on the Claude route alike.
  ToolFormat tool_format = ToolFormat::text;

  // The model name sent for a mode, the reply's token cap and the context size.
  const std::string& model(Mode mode) const { return mode == Mode::deep ? deep_model : fast_model; }
  int max_tokens(Mode mode) const { return mode == Mode::deep ? deep_max_tokens : fast_max_tokens; }
  int context_tokens(Mode mode) const { return mode == Mode::deep ? deep_context_tokens : fast_context_tokens; }
};

// The saved gateway: the address (the built-in one when none is saved), the
// key, and each mode's model and token cap (their defaults when absent or
// not a positive whole number).
Gateway saved_gateway(const store::Pool& pool);

// The address of one of the server's endpoints ("/chat/completions",
// "/models"): the base without trailing "/", then "/v1" unless the base
// already ends in it, then the endpoint.
std::string endpoint_url(std::string_view base, std::string_view endpoint);

// Whether two bases name the same server address: equal once white space
// and trailing "/" are removed. A saved key goes to its own address alone.
bool same_address(std::string_view a, std::string_view b);

// Whether the base names this machine: 127.0.0.0/8, localhost or [::1].
bool is_loopback(std::string_view base);

// Whether the base is one of the maker's two gateway addresses.
bool is_built_in(std::string_view base);

// The body of a streamed step: the mode's model and token cap, "tags" for
// the built-in gateway alone, the tool list when there is one, and a request
// for the token counts where the server is known to give them.
boost::json::object step_body(const Gateway& gateway, Mode mode, const Messages& messages,
                              std::span<const ToolOffer> tools = {});

// The error with the sentence that names its fix, for the causes the user
// can fix in the settings: nothing listening at a preset's address, a
// refused key, a model the server does not have.
Error explained(Error error, const Gateway& gateway, Mode mode);

// The coroutines below take the gateway by value: a caller may pass a
// temporary and await later.

// Posts the message list to the chat-completions endpoint with the mode's
// model, offering `tools` in the server's tool-call fields when there are
// any, and relays the reply as Delta events.
boost::asio::awaitable<Result<ModelReply>> gateway_stream(const net::Client& client, Gateway gateway, Mode mode,
                                                          const Messages& messages, std::span<const ToolOffer> tools,
                                                          const jobs::RunLink& run);

// A one-shot completion: the reply's text, trimmed, without thinking, and
// whether the server stopped it at the token limit.
struct Completion {
  std::string text;
  bool cut = false;
};

// One short completion of one prompt with the mode's model, its reply capped
// at `max_tokens`.
boost::asio::awaitable<Result<Completion>> gateway_complete(const net::Client& client, Gateway gateway, Mode mode,
                                                            std::string prompt, int max_tokens = 180);

// The setting that lists the models that refused a tool list, one
// "{server} {model}" line each; saving the settings clears it.
inline constexpr std::string_view refused_tools_setting = "refused_tools";

// Whether the model at that server refused a tool list before. Blocks on the store.
bool refused_tools(const store::Pool& pool, std::string_view server, std::string_view model);

// Remembers that the model refused a tool list. Blocks on the store.
void remember_refused_tools(const store::Pool& pool, std::string_view server, std::string_view model);

// True when a run needs a key that is not saved: no key, and a gateway that
// is neither one of the built-in addresses nor on this machine.
bool gateway_key_missing(std::string_view base, std::string_view key);

}  // namespace qm::model
