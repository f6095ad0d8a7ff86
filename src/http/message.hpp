// Requests as handlers see them and replies as handlers give them. Nothing of
// the HTTP library leaks through here.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::http {

enum class Method { get, head, post, put, del, other };

struct Request {
  Method method = Method::get;
  std::string path;           // as sent, still percent-encoded
  std::string query;          // the text after "?", still percent-encoded
  std::string content_type;   // the Content-Type header, empty when absent
  std::string if_none_match;  // the If-None-Match header, empty when absent
  std::string accept_encoding;  // the Accept-Encoding header, empty when absent
  std::string body;
  std::optional<std::int64_t> id;  // the {id} segment of the route
  std::string rest;                // the {*path} capture, percent-decoded
};

struct Reply {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  // In place of `body`: bytes that live as long as the program (the page),
  // sent as they are, without a copy for every request.
  std::optional<std::string_view> static_body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set the reply is sent chunked: each call gives the next piece to
  // send at once, and nothing ends the reply.
  std::function<boost::asio::awaitable<std::optional<std::string>>()> stream;
};

Reply json_reply(const boost::json::value& value);
Reply text_reply(unsigned status, std::string body);
Reply empty_reply(unsigned status);

// A reply that streams server-sent events; `next` gives each event's data
// text, nothing when the stream is over.
Reply event_stream_reply(std::function<boost::asio::awaitable<std::optional<std::string>>()> next);

// One server-sent event: "data: ", the text, then a blank line.
std::string sse_event(std::string_view data);

}  // namespace qm::http
