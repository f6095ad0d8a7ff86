// What the two model clients share: the handling of each streamed text
// piece, and the relay of a streamed reply from the model server to the
// run's events, raced against the run's stop signal.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/run.hpp"
#include "model/model.hpp"
#include "model/stream_wire.hpp"
#include "net/client.hpp"

namespace qm::model {

template <class T>
using Result = std::expected<T, Error>;

// How a model client reads its server: what one parsed data payload holds
// and how its failures are worded.
struct StreamDialect {
  PayloadRead (*read_payload)(const boost::json::value& payload);
  std::string_view server;       // "{server} returned {status}: {body}"
  std::string_view empty_reply;  // the error for a reply with no answer text and no call
};

// Sends the request and relays the streamed reply piece by piece until the
// body ends or the run is stopped: answer text as Delta events, calls written
// in it kept out and named by Calling events (model/text_calls), thinking (its
// own field, or between <think> tags) as Thinking events, tool calls
// assembled, and the server's token counts as one Usage event at the end.
// Texts from the server that become errors have `secret` masked, in case the
// server echoes it.
boost::asio::awaitable<Result<ModelReply>> stream_model_reply(const net::Client& client, net::Request request,
                                                              const jobs::RunLink& run, StreamDialect dialect,
                                                              std::string secret);

// A failure of the outgoing client as a model call's failure.
Error net_failure(net::Error error);

// "{server} returned {status}: {body}" for a reply outside 200..299, with the
// first `body_chars` characters of its body, `secret` masked.
boost::asio::awaitable<Error> status_error(net::Exchange& exchange, std::string_view server, std::size_t body_chars,
                                           std::string_view secret);

}  // namespace qm::model
