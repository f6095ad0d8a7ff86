// The whole application in-process: the page and its files, their types,
// validators and revalidation, and the rules the page runs under.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <zlib.h>

#include "app/web_files.hpp"
#include "support/test_app.hpp"

namespace qm::app {
namespace {

// The exact Content-Security-Policy the page must carry, compared byte for byte below, so a change
// to the policy the server sends has to be made here too. Scripts may come only from the page's
// own origin, which is why the document may hold no inline script or event handler.
constexpr const char* page_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "frame-src 'self'; connect-src 'self'; frame-ancestors 'none'";

// Maps a file to the target it is served at. index.html answers at "/" only, because "/index.html"
// must give 404 below; every other file is served at "/" plus its path, e.g. "js/main.js" becomes
// "/js/main.js".
std::string target_of(const WebFile& file) { return file.path == "index.html" ? "/" : "/" + std::string(file.path); }

TEST(Page, EveryFileOfThePageIsEmbedded) {
  std::vector<std::string> paths;
  for (const auto& file : web_files()) paths.emplace_back(file.path);
  for (std::string wanted :
       {"index.html", "style.css", "js/main.js", "js/api.js", "js/chat.js", "js/editor.js", "js/vendor.js"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), wanted), paths.end()) << wanted;
  // The embedded list must come in ascending path order, compared as plain strings, so a file
  // added out of order fails here.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  for (const auto& file : web_files()) {
    EXPECT_FALSE(file.bytes.empty()) << file.path;
    // Each tag must be a quoted string with at least one character inside, so a bare value or an
    // empty pair of quotes fails.
    EXPECT_TRUE(file.etag.size() > 2 && file.etag.front() == '"' && file.etag.back() == '"') << file.etag;
  }
}

// The views (chat, editor, panes, tree, settings, approvals) never import
// each other: they share state.js and ask one another through events.js, and
// main.js alone imports them to wire them together. A view importing another
// would bring back the circle the page was untangled from.
TEST(Page, OnlyTheEntryImportsTheViews) {
  // The only modules a view may import; importing any other sibling, such as another view, fails
  // the check below.
  const std::set<std::string> shared{"api", "dom", "state", "events", "vendor"};
  // Matches static imports, bare side-effect imports and dynamic import('./x.js') calls alike, and
  // captures the base name. Only targets of the form ./name.js match, so a path with a further
  // slash or a parent folder goes unchecked.
  const std::regex import_from(R"((?:from|import)\s*\(?\s*['"]\./([\w-]+)\.js['"])");
  std::size_t modules = 0;
  for (const auto& file : web_files()) {
    std::string_view path = file.path;
    // The entry may import the views, so it is skipped, as are the chunks folder and the vendor
    // bundle; what remains are the views and the shared modules.
    if (!path.starts_with("js/") || path.starts_with("js/chunks/") || path == "js/vendor.js" || path == "js/main.js")
      continue;
    ++modules;
    std::string text(file.bytes);
    for (std::sregex_iterator it(text.begin(), text.end(), import_from), end; it != end; ++it)
      EXPECT_TRUE(shared.contains((*it)[1].str())) << path << " imports " << (*it)[1].str() << ".js";
  }
  // Keeps the loop from passing with nothing checked if the scripts are renamed or moved out of
  // js/.
  EXPECT_GE(modules, 6u) << "the views were not found among the page's files";
}

TEST(Page, ServesEachFileWithItsTypeAndValidator) {
  test::TestApp app;
  auto client = app.client();
  for (const auto& file : web_files()) {
    auto target = target_of(file);
    auto reply = client.get(target);
    EXPECT_EQ(reply.status, 200u) << target;
    EXPECT_EQ(reply.body, file.bytes) << target;
    EXPECT_EQ(reply.header("etag"), file.etag) << target;
    EXPECT_EQ(reply.header("cache-control"), "no-cache") << target;
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << target;
    std::string_view path = file.path;
    // The expected type comes from the extension. A file with any other extension gets an empty
    // type, so its content-type goes unchecked.
    std::string type = path.ends_with(".html")  ? "text/html; charset=utf-8"
                       : path.ends_with(".css") ? "text/css; charset=utf-8"
                       : path.ends_with(".js")  ? "text/javascript; charset=utf-8"
                                                : "";
    if (!type.empty()) EXPECT_EQ(reply.header("content-type"), type) << target;

    // HEAD must report the full length and the same tag as GET while sending no body.
    auto head = client.send("HEAD", target);
    EXPECT_EQ(head.status, 200u) << target;
    EXPECT_EQ(head.header("content-length"), std::to_string(file.bytes.size())) << target;
    EXPECT_EQ(head.header("etag"), file.etag) << target;
    EXPECT_TRUE(head.body.empty()) << target;
  }
  // Every file has a tag of its own.
  std::vector<std::string_view> tags;
  for (const auto& file : web_files()) tags.push_back(file.etag);
  // Sorting puts equal tags side by side, so adjacent_find reports a duplicate anywhere in the
  // list.
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(std::adjacent_find(tags.begin(), tags.end()), tags.end());
}

TEST(Page, ACurrentCopyIsAnsweredWithoutItsBytes) {
  test::TestApp app;
  auto client = app.client();
  const auto& style = *find_web_file("style.css");
  const std::string etag(style.etag);
  const std::string weak = "W/" + etag;
  struct Case {
    std::string if_none_match;
    unsigned status;
  };
  // Each case is the If-None-Match value sent and the status expected. A weak tag still matches, a
  // list matches when any member does, and "*" matches. A near miss does not: cutting the tag's
  // last inner character, e.g. "abc" to "ab", gives 200.
  for (const auto& c : std::vector<Case>{{etag, 304},
                                         {weak, 304},
                                         {"\"other\", " + etag, 304},
                                         {"*", 304},
                                         {"\"other\"", 200},
                                         {etag.substr(0, etag.size() - 2) + "\"", 200},
                                         {"", 200}}) {
    test::Headers headers;
    // An empty case leaves the header out entirely, which must give the full 200.
    if (!c.if_none_match.empty()) headers.emplace_back("If-None-Match", c.if_none_match);
    auto reply = client.get("/style.css", headers);
    EXPECT_EQ(reply.status, c.status) << c.if_none_match;
    // The tag is sent on a 304 just as on a 200, so the client keeps validating against it.
    EXPECT_EQ(reply.header("etag"), etag) << c.if_none_match;
    if (c.status == 304) {
      EXPECT_TRUE(reply.body.empty()) << c.if_none_match;
    } else {
      EXPECT_EQ(reply.body, style.bytes) << c.if_none_match;
    }
  }

  // The page revalidates the same way and keeps its rules on a 304.
  const std::string page_tag(find_web_file("index.html")->etag);
  auto page = client.get("/", {{"If-None-Match", page_tag}});
  EXPECT_EQ(page.status, 304u);
  EXPECT_TRUE(page.body.empty());
  // The 304 carries the same policy as the full page, so a page revalidated from cache still runs
  // under its rules.
  EXPECT_EQ(page.header("content-security-policy"), page_policy);

  // A tag of an old version of one file does not pass for another file.
  auto script = client.get("/js/main.js", {{"If-None-Match", etag}});
  // The style sheet's tag sent for main.js gets the whole script back, because tags are compared
  // per file, not across files.
  EXPECT_EQ(script.status, 200u);
  EXPECT_EQ(script.body, find_web_file("js/main.js")->bytes);
}

// `packed` gunzipped, or "" when it is not a whole gzip stream.
std::string gunzip(std::string_view packed) {
  // Zero-initialised so that zalloc, zfree and opaque are null and zlib uses its default
  // allocator.
  z_stream stream{};
  // Adding 16 to the window bits makes inflate accept only a gzip header and trailer, not a raw
  // zlib stream.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return "";
  // zlib's input pointer is not const, but inflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string plain;
  int status = Z_OK;
  // Inflates in 64 KiB rounds until inflate stops returning Z_OK. That is Z_STREAM_END at the end
  // of the stream, or an error such as Z_BUF_ERROR when the input runs out first.
  while (status == Z_OK) {
    char buffer[65536];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    // Keeps what this round produced: the buffer size less the space inflate left unused.
    plain.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  // Only a complete stream with no bytes after it counts. Anything else returns "", which can
  // never equal a non-empty file.
  return status == Z_STREAM_END && stream.avail_in == 0 ? plain : "";
}

TEST(Page, TextFilesGoGzippedToClientsThatTakeIt) {
  test::TestApp app;
  auto client = app.client();
  const auto& bundle = *find_web_file("js/vendor.js");
  ASSERT_FALSE(bundle.gzip.empty());
  // The bundle's gzipped form must be under half the size of its plain bytes.
  EXPECT_LT(bundle.gzip.size(), bundle.bytes.size() / 2);
  const std::string plain_tag(bundle.etag);
  // The gzipped form's tag is the plain tag with "-gzip" inserted before the closing quote, e.g.
  // "\"abc\"" becomes "\"abc-gzip\"".
  const std::string packed_tag = plain_tag.substr(0, plain_tag.size() - 1) + "-gzip\"";

  struct Case {
    std::string accept_encoding;
    bool gzipped;
  };
  // The coding is matched case-insensitively as a whole token. Any positive q value accepts it,
  // q=0 in either spelling refuses it, and "gzipped" is a different token.
  for (const auto& c : std::vector<Case>{{"gzip, deflate, br, zstd", true},
                                         {"GZip", true},
                                         {"br;q=1.0, gzip;q=0.5", true},
                                         {"gzip;q=0", false},
                                         {"gzip; q=0.000", false},
                                         {"deflate, br", false},
                                         {"gzipped", false},
                                         {"", false}}) {
    test::Headers headers;
    if (!c.accept_encoding.empty()) headers.emplace_back("Accept-Encoding", c.accept_encoding);
    auto reply = client.get("/js/vendor.js", headers);
    ASSERT_EQ(reply.status, 200u) << c.accept_encoding;
    // Vary is set on every reply, gzipped or not, so a cache keeps the two forms apart.
    EXPECT_EQ(reply.header("vary"), "Accept-Encoding") << c.accept_encoding;
    if (c.gzipped) {
      EXPECT_EQ(reply.header("content-encoding"), "gzip") << c.accept_encoding;
      EXPECT_EQ(reply.header("etag"), packed_tag) << c.accept_encoding;
      EXPECT_EQ(gunzip(reply.body), bundle.bytes) << c.accept_encoding;
    } else {
      EXPECT_EQ(reply.header("content-encoding"), "") << c.accept_encoding;
      EXPECT_EQ(reply.header("etag"), plain_tag) << c.accept_encoding;
      EXPECT_EQ(reply.body, bundle.bytes) << c.accept_encoding;
    }
  }

  // Each form revalidates against its own tag only.
  test::Headers gzip_client{{"Accept-Encoding", "gzip"}};
  // With gzip accepted, only the gzipped form's tag revalidates; sending the plain tag gets the
  // full reply.
  auto current = gzip_client;
  current.emplace_back("If-None-Match", packed_tag);
  EXPECT_EQ(client.get("/js/vendor.js", current).status, 304u);
  auto other_form = gzip_client;
  other_form.emplace_back("If-None-Match", plain_tag);
  EXPECT_EQ(client.get("/js/vendor.js", other_form).status, 200u);

  // Every gzipped form holds its file's bytes.
  for (const auto& file : web_files())
    if (!file.gzip.empty()) EXPECT_EQ(gunzip(file.gzip), file.bytes) << file.path;
}

TEST(Page, UnknownPathsAndOtherHostsAreRefused) {
  test::TestApp app;
  auto client = app.client();
  // Paths are matched exactly and case-sensitively. A trailing slash, a bare folder, a prefix of
  // the files' folder and "/index.html" are all not found.
  for (std::string target : {"/js/nothing.js", "/style.css/", "/js/", "/js", "/web/style.css", "/no-such-page",
                             "/api/nothing-here", "/index.html", "/JS/main.js"})
    EXPECT_EQ(client.get(target).status, 404u) << target;
  // A static file takes only GET and HEAD; POST gets 405 rather than 404.
  EXPECT_EQ(client.send("POST", "/style.css", "{}").status, 405u);
  // A Host other than the app's own gets 403, for the page and its files alike.
  EXPECT_EQ(client.get("/", {{"Host", "attacker.example:8787"}}).status, 403u);
  EXPECT_EQ(client.get("/js/main.js", {{"Host", "attacker.example:8787"}}).status, 403u);
}

TEST(Page, RunsUnderItsPolicyAndNoSiteMayFrameIt) {
  test::TestApp app;
  auto client = app.client();
  auto page = client.get("/");
  // The page's title must be present.
  EXPECT_NE(page.body.find("<title>Quillmere</title>"), std::string::npos);
  EXPECT_EQ(page.header("content-security-policy"), page_policy);
  EXPECT_EQ(page.header("x-frame-options"), "DENY");
  // HEAD of the page carries the policy as GET does.
  EXPECT_EQ(client.send("HEAD", "/").header("content-security-policy"), page_policy);
  // The document holds no script of its own: the policy would refuse it.
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_NE(page.body.find("<script type=\"module\" src=\"/js/main.js\"></script>"), std::string::npos);
  // Any attribute in a tag that starts with "on" and is followed by "=", in any case (e.g.
  // onclick= or ONLOAD =), counts as an inline handler the policy would block.
  EXPECT_FALSE(std::regex_search(page.body, std::regex(R"(<[^>]*\son[a-z]+\s*=)", std::regex::icase)))
      << "an inline event handler";
  // Every kind of reply carries nosniff: the page, a static file, API answers, a 404 and a
  // preview.
  for (std::string target :
       {"/", "/style.css", "/api/bootstrap", "/api/file?path=missing.txt", "/no-such-page", "/preview/"})
    EXPECT_EQ(client.get(target).header("x-content-type-options"), "nosniff") << target;
  EXPECT_EQ(client.get("/api/bootstrap").header("x-frame-options"), "") << "the page alone carries the frame rule";
}

}  // namespace
}  // namespace qm::app
