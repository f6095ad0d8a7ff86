// The page's files (everything under web/), compiled into the program by
// cmake/embed_web.cmake, and the replies that serve them.
#pragma once

#include <span>
#include <string_view>

#include "http/message.hpp"

namespace qm::app {

struct WebFile {
  std::string_view path;  // relative to web/, "/"-separated: "index.html", "js/chat.js"
  std::string_view bytes;
  std::string_view content_type;
  std::string_view etag;  // quoted, a hash of the bytes
};

// Every embedded file, sorted by path.
std::span<const WebFile> web_files();

// The embedded file at `path`, or nothing.
const WebFile* find_web_file(std::string_view path);

// True when an If-None-Match header value names `etag` (or is "*"); tags
// are compared weakly, as that header asks.
bool etag_matches(std::string_view if_none_match, std::string_view etag);

// The file as a reply: 304 with no body when the client's copy is current,
// else the bytes with their type. Either way it carries the ETag and asks
// the browser to check again before reusing its copy.
http::Reply web_file_reply(const WebFile& file, const http::Request& request);

}  // namespace qm::app
