#include "app/web_files.hpp"

#include <algorithm>

namespace qm::app {

namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view without_weak_prefix(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

const WebFile* find_web_file(std::string_view path) {
  auto files = web_files();
  auto found = std::find_if(files.begin(), files.end(), [&](const WebFile& file) { return file.path == path; });
  return found == files.end() ? nullptr : &*found;
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  if (trim_blanks(if_none_match) == "*") return true;
  // Entity tags hold no commas, so the list splits on them.
  while (!if_none_match.empty()) {
    auto comma = if_none_match.find(',');
    auto tag = trim_blanks(if_none_match.substr(0, comma));
    if (!tag.empty() && without_weak_prefix(tag) == without_weak_prefix(etag)) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

http::Reply web_file_reply(const WebFile& file, const http::Request& request) {
  http::Reply reply;
  reply.headers = {{"ETag", std::string(file.etag)}, {"Cache-Control", "no-cache"}};
  if (etag_matches(request.if_none_match, file.etag)) {
    reply.status = 304;
    return reply;
  }
  reply.content_type = std::string(file.content_type);
  reply.static_body = file.bytes;
  return reply;
}

}  // namespace qm::app
