// The page's files (everything under web/, and the bundle of the packages it
// uses), compiled into the program by cmake/embed_files.cmake, and the
// replies that serve them.
#pragma once

#include <span>
#include <string_view>

#include "http/message.hpp"
#include "text/embedded_files.hpp"

namespace qm::app {

using WebFile = text::EmbeddedFile;

// Every embedded file, sorted by path.
std::span<const WebFile> web_files();

// The embedded file at `path`, or nothing.
const WebFile* find_web_file(std::string_view path);

// True when an If-None-Match header value names `etag` (or is "*"); tags
// are compared weakly, as that header asks.
bool etag_matches(std::string_view if_none_match, std::string_view etag);

// True when an Accept-Encoding header value takes gzip (not with q=0).
bool accepts_gzip(std::string_view accept_encoding);

// The file as a reply: 304 with no body when the client's copy is current,
// else the bytes with their type, gzipped when the file has a gzipped form
// and the client takes it. Either way it carries the ETag of what it would
// send and asks the browser to check again before reusing its copy.
http::Reply web_file_reply(const WebFile& file, const http::Request& request);

}  // namespace qm::app
