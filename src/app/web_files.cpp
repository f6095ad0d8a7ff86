/*
 * Serves the embedded page files as HTTP replies, with revalidation and gzip negotiation.
 * web_file_reply asks accepts_gzip which form to send, derives that form's ETag, and answers 304
 * when etag_matches finds it in If-None-Match.
 */
#include "app/web_files.hpp"

#include <string>

#include "text/utf8.hpp"

namespace qm::app {

namespace {

// Strips only spaces and tabs, the whitespace these header lists allow around items.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// This makes W/"abc" and "abc" compare equal.
std::string_view without_weak_prefix(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

const WebFile* find_web_file(std::string_view path) { return text::find_embedded(web_files(), path); }

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  // Only a lone "*" matches everything; inside a list it is compared as an ordinary tag.
  if (trim_blanks(if_none_match) == "*") return true;
  // Entity tags hold no commas, so the list splits on them.
  while (!if_none_match.empty()) {
    auto comma = if_none_match.find(',');
    auto tag = trim_blanks(if_none_match.substr(0, comma));
    // Empty items from doubled or trailing commas are skipped.
    if (!tag.empty() && without_weak_prefix(tag) == without_weak_prefix(etag)) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

bool accepts_gzip(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    auto comma = accept_encoding.find(',');
    auto coding = trim_blanks(accept_encoding.substr(0, comma));
    auto semicolon = coding.find(';');
    auto name = trim_blanks(coding.substr(0, semicolon));
    // Names are compared ignoring ASCII case; the first gzip entry decides, and later ones are
    // never read.
    if (text::ascii_lower(name) == "gzip") {
      if (semicolon == std::string_view::npos) return true;
      // "q=0", "q=0.0", "q=0.000" refuse it; any other weight takes it.
      auto weight = trim_blanks(coding.substr(semicolon + 1));
      // A parameter that is not a weight leaves gzip accepted.
      if (!text::ascii_lower(weight).starts_with("q=")) return true;
      weight.remove_prefix(2);
      // After "q=", the weight "0.5" holds a '5' and accepts, while "0.000" or an empty weight
      // refuses.
      return weight.find_first_not_of("0.") != std::string_view::npos;
    }
    if (comma == std::string_view::npos) break;
    accept_encoding.remove_prefix(comma + 1);
  }
  return false;
}

http::Reply web_file_reply(const WebFile& file, const http::Request& request) {
  http::Reply reply;
  bool gzipped = !file.gzip.empty() && accepts_gzip(request.accept_encoding);
  // The gzipped bytes are another representation, so they carry a tag of
  // their own; caches keep the two apart by Accept-Encoding.
  std::string etag(file.etag);
  // Inserted before the closing quote, so "abc" becomes "abc-gzip".
  if (gzipped) etag.insert(etag.size() - 1, "-gzip");
  reply.headers = {{"ETag", etag}, {"Cache-Control", "no-cache"}};
  // Sent even on plain replies, since the form chosen depended on Accept-Encoding.
  if (!file.gzip.empty()) reply.headers.emplace_back("Vary", "Accept-Encoding");
  // Compared with the chosen form's tag, so a cached plain copy does not validate a gzip request.
  if (etag_matches(request.if_none_match, etag)) {
    reply.status = 304;
    return reply;
  }
  reply.content_type = std::string(file.content_type);
  if (gzipped) {
    reply.headers.emplace_back("Content-Encoding", "gzip");
    reply.static_body = file.gzip;
  } else {
    reply.static_body = file.bytes;
  }
  return reply;
}

}  // namespace qm::app
