#include "model/stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include "jobs/jobs.hpp"
#include "model/text_calls.hpp"
#include "text/utf8.hpp"

namespace qm::model {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr std::string_view writing_status = "Writing…";
constexpr std::string_view calling_status = "Preparing a tool call…";
constexpr std::size_t stream_error_body_chars = 300;
// A streamed reply may hold as much as a reply read whole (its answer,
// thinking and calls together), in lines of at most this length: past either
// the call ends and the connection is dropped.
constexpr std::size_t line_limit_bytes = 1 << 20;
// What each tool-call fragment counts against the reply's cap besides its
// own bytes, so that fragments carrying nothing still add up to it.
constexpr std::size_t call_fragment_cost_bytes = 24;

// Servers may echo a key back in their error texts. A key shorter than a
// real one (a placeholder such as "x" for a local server) is left alone, or
// every such letter of the text would be masked.
constexpr std::size_t shortest_secret = 8;

std::string without_secret(std::string text, std::string_view secret) {
  if (secret.size() < shortest_secret) return text;
  constexpr std::string_view mask = "[redacted]";
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size()))
    text.replace(at, secret.size(), mask);
  return text;
}

// A server that relays for another says in words when that one went silent
// (an error event or a failed status reading "upstream timed out"): such a
// reply counts as no answer, like a connection that failed.
Error::Kind kind_of_server_failure(std::string_view text, Error::Kind otherwise) {
  auto lower = text::ascii_lower(text);
  for (std::string_view sign : {"error sending request", "connection refused", "timed out"})
    if (lower.find(sign) != std::string::npos) return Error::Kind::unreachable;
  return otherwise;
}

// Servers word a model they do not have in several ways: a 404, a
// "model_not_found" code, or a message that the model is not found or does
// not exist.
bool says_no_such_model(std::string_view text) {
  auto lower = text::ascii_lower(text);
  if (lower.find("model_not_found") != std::string::npos) return true;
  return lower.find("model") != std::string::npos &&
         (lower.find("not found") != std::string::npos || lower.find("does not exist") != std::string::npos);
}

// A model that cannot take a tool list says so with a 400: "... does not
// support tools".
bool says_tools_refused(unsigned status, std::string_view text) {
  if (status != 400) return false;
  auto lower = text::ascii_lower(text);
  return lower.find("tool") != std::string::npos &&
         (lower.find("not support") != std::string::npos || lower.find("unsupported") != std::string::npos);
}

// A reply as it streams in: the answer and thinking relayed piece by piece,
// the calls and the token counts gathered for the end.
class ReplyReader {
 public:
  ReplyReader(const StreamDialect& dialect, const jobs::EventSender& events, std::string_view secret)
      : dialect_(dialect), events_(events), secret_(secret) {}

  // Hands each payload of the buffered lines to the reply; an error ends the call.
  std::expected<void, Error> take(std::string& buffer) {
    auto payloads = take_sse_payloads(buffer);
    if (buffer.size() > line_limit_bytes)
      return std::unexpected(
          too_large("sent an event line longer than " + std::to_string(line_limit_bytes >> 20) + " MB"));
    for (const auto& payload : payloads) {
      boost::system::error_code parse_error;
      auto value = boost::json::parse(payload, parse_error);
      if (parse_error) continue;
      auto parts = dialect_.read_payload(value);
      if (!parts) {
        auto text = without_secret(std::move(parts.error()), secret_);
        auto cause = says_no_such_model(text) ? Error::Cause::no_such_model : Error::Cause::other;
        return std::unexpected(Error{kind_of_server_failure(text, Error::Kind::broken), std::move(text), cause});
      }
      take_parts(*parts);
      if (held_ > net::reply_limit_bytes)
        return std::unexpected(
            too_large("sent a reply longer than " + std::to_string(net::reply_limit_bytes) + " bytes"));
    }
    return {};
  }

  ModelReply& reply() { return reply_; }

  // The reply once the body has ended: held-back text, calls and usage.
  ModelReply finish() && {
    show(splitter_.finish());
    pass_on(filter_.finish());
    reply_.calls = std::move(calls_).finish();
    if (prompt_ || completion_) {
      reply_.usage = Usage{prompt_.value_or(0), completion_.value_or(0)};
      events_.send({jobs::TurnEvent::Usage{reply_.usage->prompt, reply_.usage->completion}});
    }
    return std::move(reply_);
  }

 private:
  Error too_large(const std::string& what) const {
    return Error{Error::Kind::broken, "The model server " + what + ", so the reply was stopped."};
  }

  void take_parts(const PayloadParts& parts) {
    held_ += parts.text.size() + parts.thinking.size();
    for (const auto& fragment : parts.calls)
      held_ += call_fragment_cost_bytes + fragment.id.size() + fragment.name.size() + fragment.arguments.size();
    if (parts.cut) reply_.cut = true;
    if (parts.prompt_tokens) prompt_ = parts.prompt_tokens;
    if (parts.completion_tokens) completion_ = parts.completion_tokens;
    show(splitter_.feed(parts.text));
    think(parts.thinking);
    for (const auto& fragment : parts.calls) {
      if (calls_.empty()) events_.send({jobs::TurnEvent::Status{std::string(calling_status)}});
      calls_.add(fragment);
    }
  }

  void show(const ThinkSplitter::Split& split) {
    if (!split.answer.empty()) {
      reply_.text.append(split.answer);
      pass_on(filter_.feed(split.answer));
    }
    think(split.thinking);
  }

  // What the browser is shown of the answer: its text without the calls,
  // and a work line for each call as it begins.
  void pass_on(CallFilter::Out out) {
    for (auto& sign : out.signs) {
      auto line = call_line(sign.name, sign.path);
      events_.send({jobs::TurnEvent::Calling{std::move(sign.name), std::move(sign.path), std::move(line)}});
    }
    if (out.text.empty()) return;
    reply_.streamed = true;
    events_.send({jobs::TurnEvent::Delta{std::move(out.text)}});
  }

  void think(std::string_view piece) {
    if (piece.empty()) return;
    reply_.thinking.append(piece);
    events_.send({jobs::TurnEvent::Thinking{std::string(piece)}});
  }

  const StreamDialect& dialect_;
  const jobs::EventSender& events_;
  std::string_view secret_;
  ModelReply reply_;
  ThinkSplitter splitter_;
  CallFilter filter_;
  CallAssembler calls_;
  std::optional<std::int64_t> prompt_, completion_;
  std::size_t held_ = 0;
};

// Completes at `deadline`; never when it is the end of time.
asio::awaitable<void> until(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

Error nothing_sent(std::chrono::seconds limit) {
  auto seconds = std::to_string(limit.count()) + (limit.count() == 1 ? " second" : " seconds");
  Error error{Error::Kind::unreachable, "The model server sent nothing for " + seconds + "."};
  error.fix = error.text +
              " It may still be loading the model: try again, or let it take longer in the settings (Model server).";
  return error;
}

asio::awaitable<Result<ModelReply>> relay(const net::Client& client, net::Request request, const jobs::RunLink& run,
                                          StreamDialect dialect, std::string secret) {
  // From here until the reply's header the page counts the seconds, and the
  // run gives up when no byte of the body has come by the limit (a loading
  // server may send its header at once). Connecting, sending and every wait
  // race the stop signal, so a server that never answers cannot hold a stop.
  auto first_byte_due = Clock::now() + run.first_byte_limit;
  run.events.send({jobs::TurnEvent::Waiting{static_cast<std::int64_t>(run.first_byte_limit.count())}});
  auto sending = co_await (client.send(std::move(request)) || run.stop.wait() || until(first_byte_due));
  if (sending.index() == 1) {
    ModelReply stopped;
    stopped.stopped = true;
    co_return stopped;
  }
  if (sending.index() == 2) co_return std::unexpected(nothing_sent(run.first_byte_limit));
  auto& sent = std::get<0>(sending);
  if (!sent) co_return std::unexpected(net_failure(std::move(sent.error())));
  auto& exchange = *sent;
  if (!net::is_success(exchange.status()))
    co_return std::unexpected(co_await status_error(exchange, dialect.server, stream_error_body_chars, secret));
  jobs::send_status(run.events, *run.jobs, run.run_id, writing_status);

  ReplyReader reader(dialect, run.events, secret);
  std::string buffer;
  bool first = true;
  while (true) {
    if (run.stop.stopped()) {
      reader.reply().stopped = true;
      break;
    }
    // A stop must not wait for the server's next chunk, nor the first-byte
    // limit for a server that sent its header and then nothing.
    auto next =
        co_await (exchange.next_chunk() || run.stop.wait() || until(first ? first_byte_due : Clock::time_point::max()));
    if (next.index() == 1) {
      reader.reply().stopped = true;
      break;
    }
    if (next.index() == 2) co_return std::unexpected(nothing_sent(run.first_byte_limit));
    auto& chunk = std::get<0>(next);
    if (!chunk) co_return std::unexpected(net_failure(std::move(chunk.error())));
    if (!*chunk) break;
    first = false;
    buffer.append(**chunk);
    if (auto taken = reader.take(buffer); !taken) co_return std::unexpected(std::move(taken.error()));
  }
  auto reply = std::move(reader).finish();
  if (!reply.stopped && text::trim(reply.text).empty() && reply.calls.empty())
    co_return std::unexpected(Error{Error::Kind::broken, std::string(dialect.empty_reply)});
  co_return reply;
}

}  // namespace

asio::awaitable<Result<ModelReply>> stream_model_reply(const net::Client& client, net::Request request,
                                                       const jobs::RunLink& run, StreamDialect dialect,
                                                       std::string secret) {
  // The chunk wait and the stop wake-up race on one strand, so that the
  // loser's cancellation never runs beside the winner's completion.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, relay(client, std::move(request), run, dialect, std::move(secret)),
                                    asio::use_awaitable);
}

Error net_failure(net::Error error) {
  if (error.kind == net::Error::Kind::too_large)
    return {Error::Kind::broken, "The model server sent a reply longer than " + std::to_string(net::reply_limit_bytes) +
                                     " bytes, so it was not read."};
  auto kind = error.kind == net::Error::Kind::body ? Error::Kind::broken : Error::Kind::unreachable;
  auto cause = error.kind == net::Error::Kind::refused ? Error::Cause::nothing_listens : Error::Cause::other;
  return {kind, std::move(error.text), cause};
}

asio::awaitable<Error> status_error(net::Exchange& exchange, std::string_view server, std::size_t body_chars,
                                    std::string_view secret) {
  auto text = without_secret(co_await exchange.read_start(), secret);
  auto cause = exchange.status() == 401                               ? Error::Cause::key_refused
               : says_tools_refused(exchange.status(), text)          ? Error::Cause::tools_refused
               : exchange.status() == 404 || says_no_such_model(text) ? Error::Cause::no_such_model
                                                                      : Error::Cause::other;
  co_return Error{kind_of_server_failure(text, Error::Kind::refused),
                  std::string(server) + " returned " + exchange.status_line() + ": " +
                      std::string(text::take_chars(text, body_chars)),
                  cause};
}

}  // namespace qm::model
