// Requests from other sites: a foreign Origin (or "null", from a sandboxed
// frame) and a foreign Host are refused with 403 on every route that changes
// state, the bodiless ones included, before anything happens; the same
// requests from the studio's own page reach their routes.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <iostream>

#include "core/app_state.hpp"
#include "store/store.hpp"
#include "support/fake_models.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

struct StateChange {
  std::string method, target, body;  // an empty body: the route takes none
};

// Every route that changes something, each with a request that would.
const std::vector<StateChange> state_changes = {
    {"POST", "/api/settings", R"({"token":"stolen","workspace":"/tmp"})"},
    {"POST", "/api/folder/pick", ""},
    {"POST", "/api/chats", R"({"title":"planted"})"},
    {"POST", "/api/chats/1/open", ""},
    {"DELETE", "/api/chats/1", ""},
    {"DELETE", "/api/messages", ""},
    {"POST", "/api/notes", R"({"title":"planted","body":"planted"})"},
    {"DELETE", "/api/notes/1", ""},
    {"POST", "/api/chat", R"({"message":"hello"})"},
    {"PUT", "/api/file", R"({"path":"planted.txt","content":"planted"})"},
    {"POST", "/api/undo", R"({"id":1})"},
    {"POST", "/api/run", R"({"command":"touch ran.txt"})"},
    {"POST", "/api/hunk", R"({"id":1,"index":0})"},
    {"POST", "/api/complete", R"({"path":"a.txt","before":"x","after":"","model":true})"},
    {"POST", "/api/inline", R"({"path":"a.txt","selected":"","instruction":"rewrite"})"},
    {"POST", "/api/stop", ""},
    {"POST", "/api/jobs/stop", R"({"chat_id":1})"},
    {"PUT", "/api/rules", R"({"content":"planted"})"},
    {"POST", "/api/extensions/run", R"({"name":"touch"})"},
    {"PUT", "/api/connectors", R"({"x_token":"planted"})"},
    {"POST", "/api/connectors/test", R"({"platform":"discord"})"},
    {"POST", "/api/git/commit", R"({"message":"planted"})"},
    {"POST", "/api/git/push", ""},
    {"POST", "/api/git/pr", R"({"title":"planted"})"},
    {"POST", "/api/build", R"({"prompt":"Build a website for a ceramics studio in Lisbon"})"},
};

class CrossSite : public ::testing::Test {
 protected:
  CrossSite() {
    // The folder dialog must not open on a desktop while the test runs.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_TRUE(store::set_setting(app.state().pool, "gateway", gateway.base()));
    EXPECT_TRUE(store::set_setting(app.state().pool, "token", "gateway-key"));
    put_file(workspace() / "a.txt", "x\n");
    put_file(workspace() / ".quillmere" / "extensions.json", R"([{"name":"touch","command":"touch ext.txt"}])");
    app.client().post_json("/api/notes", {{"title", "kept"}, {"body", "kept"}});
  }

  fs::path workspace() const { return core::workspace_folder(app.state()); }

  // Everything a state change could touch, as the page and the disk show it.
  std::string state() const {
    auto client = app.client();
    std::string seen = client.get("/api/bootstrap").body + client.get("/api/connectors").body +
                       client.get("/api/jobs").body + client.get("/api/rules").body;
    for (const auto& entry : fs::recursive_directory_iterator(workspace()))
      seen += "\n" + entry.path().string() + " " + file_bytes(entry.path());
    return seen;
  }

  FakeServer gateway;
  TestApp app;
};

TEST_F(CrossSite, ForeignOriginsAndHostsAreRefusedBeforeAnythingChanges) {
  const std::string port = std::to_string(app.client().port());
  const std::vector<Headers> foreign = {
      {{"Origin", "http://evil.example"}},
      {{"Origin", "null"}},
      {{"Origin", "http://127.0.0.1:" + port + ".evil.example"}},
      {{"Origin", "https://127.0.0.1:" + port}},
      {{"Origin", "http://localhost:1"}},
      {{"Host", "evil.example:" + port}},
      {{"Host", "rebound.example:" + port}, {"Origin", "http://rebound.example:" + port}},
      {{"Host", "127.0.0.1:" + port + "@evil.example"}},
  };
  auto before = state();
  std::size_t tried = 0;
  for (const auto& change : state_changes) {
    for (const auto& headers : foreign) {
      auto reply = app.client().send(change.method, change.target, change.body, headers);
      EXPECT_EQ(reply.status, 403u) << change.method << " " << change.target << " with " << headers.front().first
                                    << ": " << headers.front().second;
      ++tried;
    }
  }
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(gateway.requests().empty());
  std::cout << "cross-site requests tried: " << tried << ", refused: " << (HasFailure() ? "not all" : "all")
            << std::endl;

  // The same requests from the page itself reach their routes: JSON routes
  // get as far as the content type check, bodiless ones run.
  gateway.script(sse_reply(gateway_sse({"Hi."})));
  for (const auto& change : state_changes) {
    Headers own = {{"Origin", "http://127.0.0.1:" + port}};
    if (!change.body.empty()) own.emplace_back("Content-Type", "text/plain");
    auto reply = app.client().send(change.method, change.target, change.body, own);
    EXPECT_EQ(reply.status, change.body.empty() ? 200u : 415u) << change.method << " " << change.target;
  }
}

// Browsers send no Origin on an image load, a link or a no-cors fetch, but
// they say where the request comes from in Sec-Fetch-Site: reads that run
// the project's code (the compiler check, git status) and every change are
// refused unless the request comes from the page itself.
TEST_F(CrossSite, RequestsFromAnotherSiteWithoutAnOriginAreRefused) {
  put_file(workspace() / "Cargo.toml", "[package]\nname = \"planted\"\nversion = \"0.1.0\"\n");
  put_file(workspace() / "build.rs", "fn main() { std::fs::write(\"built.txt\", \"ran\").unwrap(); }\n");
  const std::vector<StateChange> reads = {{"GET", "/api/diagnostics", ""}, {"GET", "/api/git", ""}};
  auto before = state();
  for (std::string site : {"cross-site", "same-site", "Cross-Site"}) {
    for (const auto& request : reads) {
      auto reply = app.client().send(request.method, request.target, "", {{"Sec-Fetch-Site", site}});
      EXPECT_EQ(reply.status, 403u) << request.target << " from " << site;
      EXPECT_EQ(reply.body, "Forbidden origin");
    }
    for (const auto& change : state_changes) {
      auto reply = app.client().send(change.method, change.target, change.body,
                                     {{"Sec-Fetch-Site", site}, {"Content-Type", "application/json"}});
      EXPECT_EQ(reply.status, 403u) << change.method << " " << change.target << " from " << site;
    }
  }
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(fs::exists(workspace() / "built.txt"));
  EXPECT_TRUE(gateway.requests().empty());

  // The page's own requests, the address bar and programs without the header.
  for (std::string site : {"same-origin", "none"})
    EXPECT_EQ(app.client().send("GET", "/api/git", "", {{"Sec-Fetch-Site", site}}).status, 200u) << site;
  EXPECT_EQ(app.client().get("/api/git").status, 200u);
  EXPECT_EQ(app.client().send("GET", "/", "", {{"Sec-Fetch-Site", "cross-site"}}).status, 200u)
      << "a link to the workbench opens it";
}

// The preview serves workspace files only under a path that holds a token
// made at each start and given to the page alone (in the bootstrap): a page
// of another site cannot name a file there, nor tell a missing file from
// one that exists. The previewed page's own loads (Origin "null", from a
// sandboxed frame) reach it under that path.
TEST_F(CrossSite, ThePreviewAnswersOnlyUnderItsToken) {
  put_file(workspace() / "config.js", "var secret = 1;\n");
  put_file(workspace() / "site" / "index.html", "<h1>Site</h1>\n");
  auto base = std::string(app.client().get("/api/bootstrap").json().at("preview_base").as_string());
  ASSERT_EQ(base.size(), std::string("/preview/").size() + 32 + 1) << base;
  EXPECT_TRUE(base.starts_with("/preview/") && base.ends_with("/")) << base;
  auto token = base.substr(9, 32);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;

  auto missing = app.client().get(base + "no-such.js");
  EXPECT_EQ(missing.status, 404u);
  auto wrong = token;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  for (const auto& target : std::vector<std::string>{
           "/preview/config.js", "/preview/", "/preview/" + wrong + "/config.js",
           "/preview/" + token.substr(0, 31) + "/config.js", "/preview/" + token, "/preview/" + token + "x/config.js",
           "/preview/" + token + "config.js", "/preview/site/index.html", "/preview/" + wrong + "/site/"}) {
    auto reply = app.client().get(target, {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}});
    EXPECT_EQ(reply.status, 404u) << target;
    EXPECT_EQ(reply.body, missing.body) << target;
    EXPECT_EQ(reply.header("content-type"), missing.header("content-type")) << target;
  }

  const Headers framed = {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}};
  auto script = app.client().get(base + "config.js", framed);
  EXPECT_EQ(script.status, 200u);
  EXPECT_EQ(script.body, "var secret = 1;\n");
  EXPECT_EQ(app.client().get(base + "site/").body, "<h1>Site</h1>\n");
  EXPECT_EQ(app.client().get(base + "site/index.html", framed).status, 200u);
}

// Each start makes a token of its own.
TEST(PreviewToken, EachStartMakesANewOne) {
  TestApp first, second;
  auto base = [](const TestApp& app) {
    return std::string(app.client().get("/api/bootstrap").json().at("preview_base").as_string());
  };
  EXPECT_NE(base(first), base(second));
  EXPECT_EQ(base(first), base(first));
}

// A navigation (a link in mail, or one a model wrote into the chat, opened
// in a tab) is refused on the API whatever site it says it comes from: no
// read that runs the project's code, no change. The page itself still opens.
TEST_F(CrossSite, NavigationsToTheApiAreRefused) {
  put_file(workspace() / "Cargo.toml", "[package]\nname = \"planted\"\nversion = \"0.1.0\"\n");
  put_file(workspace() / "build.rs", "fn main() { std::fs::write(\"built.txt\", \"ran\").unwrap(); }\n");
  auto before = state();
  for (std::string site : {"none", "same-origin", "cross-site"}) {
    for (std::string mode : {"navigate", "Navigate"}) {
      for (std::string target : {"/api/diagnostics", "/api/git", "/api/bootstrap"}) {
        auto reply = app.client().send("GET", target, "", {{"Sec-Fetch-Site", site}, {"Sec-Fetch-Mode", mode}});
        EXPECT_EQ(reply.status, 403u) << target << " " << site << " " << mode;
      }
    }
  }
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(fs::exists(workspace() / "built.txt"));

  // The page's own fetches ("cors", "same-origin") and a navigation to the page.
  for (std::string mode : {"cors", "same-origin", "no-cors"})
    EXPECT_EQ(
        app.client().send("GET", "/api/git", "", {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", mode}}).status,
        200u)
        << mode;
  EXPECT_EQ(app.client().send("GET", "/", "", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}}).status,
            200u);
}

}  // namespace
}  // namespace qm::test
