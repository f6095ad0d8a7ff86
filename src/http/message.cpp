/*
 * Builds the Reply values that handlers return: JSON and plain-text bodies, bodiless statuses, and
 * server-sent event streams. In a stream, each piece from `next` is wrapped in sse_event framing
 * until `next` gives nothing.
 */
#include "http/message.hpp"

#include <boost/json/serialize.hpp>

namespace qm::http {

Reply json_reply(const boost::json::value& value) {
  Reply reply;
  reply.content_type = "application/json";
  // No status is set here, so JSON replies keep the default 200.
  reply.body = boost::json::serialize(value);
  return reply;
}

Reply text_reply(unsigned status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = std::move(body);
  return reply;
}

Reply empty_reply(unsigned status) {
  Reply reply;
  reply.status = status;
  return reply;
}

Reply event_stream_reply(std::function<boost::asio::awaitable<std::optional<std::string>>()> next) {
  Reply reply;
  reply.content_type = "text/event-stream";
  reply.headers.emplace_back("Cache-Control", "no-cache");
  reply.stream = [next = std::move(next)]() -> boost::asio::awaitable<std::optional<std::string>> {
    auto data = co_await next();
    // Gives nothing, so the writer ends the chunked reply.
    if (!data) co_return std::nullopt;
    co_return sse_event(*data);
  };
  return reply;
}

std::string sse_event(std::string_view data) {
  std::string event;
  // The 8 extra bytes are the 6 of "data: " and the 2 of the closing line feeds.
  event.reserve(data.size() + 8);
  event.append("data: ").append(data).append("\n\n");
  return event;
}

}  // namespace qm::http
