// The account test and publishing against one fake platform server (over
// TLS, since Mastodon addresses are always https://): each platform's
// requests as received, the sentences, the missing-field and refusal texts,
// and that no failure text carries a saved credential.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>

#include "connectors/connectors.hpp"
#include "support/coro_runner.hpp"
#include "support/fake_server.hpp"

namespace qm::connectors {
namespace {

namespace json = boost::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Builds a single-piece, non-chunked reply. The content type is JSON even when the body is empty
// or HTML, as in later tests.
test::FakeReply reply(unsigned status, std::string body) {
  test::FakeReply answer;
  answer.status = status;
  answer.content_type = "application/json";
  answer.pieces = {std::move(body)};
  answer.chunked = false;
  return answer;
}

// Every credential saved, with blanks around that require_field trims.
Connectors full_record() {
  Connectors c;
  c.github_token = " gh-secret ";
  c.github_repo = "octo/notes";
  c.x_token = "x-secret";
  c.linkedin_token = "li-secret";
  c.linkedin_author = "urn:li:person:42";
  c.hashnode_token = "hn-secret";
  c.hashnode_publication = "pub-7";
  c.devto_key = "dev-secret";
  c.reddit_client_id = "rid";
  c.reddit_client_secret = "rsecret";
  c.reddit_username = "writer";
  c.reddit_password = "p@ss word&=";
  c.telegram_token = "123:tg-secret";
  c.telegram_chat = "-100";
  // These stay empty because their values need the fake server's port, which the fixture fills in.
  c.discord_webhook = "";  // set by the tests that need it
  c.mastodon_instance = "";
  c.mastodon_token = "ma-secret";
  return c;
}

// One request as the fake must have received it; an empty body is not compared.
struct Sent {
  std::string method;
  std::string target;
  Headers headers;
  // An empty expected body skips the body check entirely.
  std::string body;
};

// One fake TLS server serves every platform. Replies queued with script are handed out in order,
// one per incoming request, so each case must queue exactly as many replies as requests it
// expects.
class ConnectorsTest : public ::testing::Test {
 protected:
  ConnectorsTest() {
    // A prefix per platform, so a request sent to the wrong platform shows.
    // By name: the certificate is for localhost.
    const auto base = "https://localhost:" + std::to_string(server.port());
    // Reddit has two bases: the token request goes under /reddit, and calls made with the returned
    // token go under /reddit-oauth.
    hosts = {base + "/github",   base + "/x",      base + "/devto",        base + "/linkedin",
             base + "/hashnode", base + "/reddit", base + "/reddit-oauth", base + "/telegram"};
    record = full_record();
    // Given with no scheme and a trailing slash, like a user would type it; mastodon_base turns it
    // into an https address with the slash removed.
    record.mastodon_instance = "localhost:" + std::to_string(server.port()) + "/mastodon/";
    // Discord has no host entry. The saved webhook address is itself where the request goes.
    record.discord_webhook = base + "/api/webhooks/9/hook-secret";
  }

  // Runs the account test to completion and returns its sentence or failure text.
  Outcome account(const std::string& platform) { return runner.run(test_connector(client, record, platform, hosts)); }
  Outcome post(const std::string& platform, const std::string& title, const std::string& body,
               const std::string& path = "") {
    // path is used only by GitHub, where a blank path opens an issue instead of writing a file.
    return runner.run(publish(client, record, platform, title, body, path, hosts));
  }

  // The requests received since `from`, compared with `expected`.
  void expect_sent(std::size_t from, const std::vector<Sent>& expected, const std::string& name) {
    auto requests = server.requests();
    // ASSERT stops before indexing past the received requests when the count is wrong.
    ASSERT_EQ(requests.size() - from, expected.size()) << name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& got = requests[from + i];
      const auto& want = expected[i];
      EXPECT_EQ(got.method, want.method) << name;
      EXPECT_EQ(got.target, want.target) << name;
      // Only the listed headers are checked; any other header the request carries is ignored.
      for (const auto& [header, value] : want.headers) EXPECT_EQ(got.header(header), value) << name << " " << header;
      if (!want.body.empty()) {
        // JSON bodies are compared as parsed values, so key order and spacing do not matter. Form
        // bodies are compared byte for byte.
        if (want.body.starts_with('{'))
          EXPECT_EQ(got.json(), json::parse(want.body)) << name;
        else
          EXPECT_EQ(got.body, want.body) << name;
      }
    }
  }

  test::CoroRunner runner;
  // Members are built in declaration order. The identity must exist before the server that
  // presents it and the client that trusts its certificate.
  test::TlsIdentity identity = test::make_self_signed("localhost");
  test::FakeServer server{identity};
  net::Client client{std::string(net::default_user_agent), identity.certificate_pem};
  net::PlatformHosts hosts;
  Connectors record;
};

// The saved token has blanks around it; the header shows it trimmed.
const Headers github_headers = {{"authorization", "Bearer gh-secret"},
                                {"accept", "application/vnd.github+json"},
                                {"user-agent", "quillmere-app"},
                                {"x-github-api-version", "2022-11-28"}};

// Standard form encoding: '@' becomes %40, a space becomes '+', and '&' and '=' are escaped so
// they cannot split fields.
const std::string reddit_token_form = "grant_type=password&username=writer&password=p%40ss+word%26%3D";

Sent reddit_token_request() {
  // base64 of "rid:rsecret"
  return {"POST",
          "/reddit/api/v1/access_token",
          {{"authorization", "Basic cmlkOnJzZWNyZXQ="},
           {"user-agent", "quillmere-app/0.1"},
           {"content-type", "application/x-www-form-urlencoded"}},
          reddit_token_form};
}

// "twitter" is accepted as an alias for x. Reddit makes two requests: the token request, then the
// identity call using the returned access_token. Each case checks only the requests it triggered,
// counted from the request total before the call.
TEST_F(ConnectorsTest, AccountTestReadsEachPlatform) {
  struct Case {
    std::string platform;
    std::vector<std::string> replies;
    std::vector<Sent> sent;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"x",
       {R"({"data":{"id":"1","username":"quill"}})"},
       {{"GET", "/x/2/users/me", {{"authorization", "Bearer x-secret"}, {"user-agent", "quillmere-app/0.1"}}}},
       "X connected as @quill"},
      {"twitter", {R"({"data":{"username":"bird"}})"}, {{"GET", "/x/2/users/me", {}}}, "X connected as @bird"},
      {"devto",
       {R"({"username":"dev_writer"})"},
       {{"GET", "/devto/api/users/me", {{"api-key", "dev-secret"}, {"authorization", ""}}}},
       "Dev.to connected as dev_writer"},
      {"github", {R"({"login":"octocat"})"}, {{"GET", "/github/user", github_headers}}, "GitHub connected as octocat"},
      {"reddit",
       {R"({"access_token":"reddit-access"})", R"({"name":"writer"})"},
       {reddit_token_request(),
        {"GET",
         "/reddit-oauth/api/v1/me",
         {{"authorization", "Bearer reddit-access"}, {"user-agent", "quillmere-app/0.1"}}}},
       "Reddit connected as u/writer"},
      {"linkedin",
       {R"({"name":"Ada Writer"})"},
       {{"GET", "/linkedin/v2/userinfo", {{"authorization", "Bearer li-secret"}}}},
       "LinkedIn connected as Ada Writer"},
      {"hashnode",
       {R"({"data":{"me":{"username":"hn_writer"}}})"},
       {{"POST",
         "/hashnode",
         {{"authorization", "hn-secret"}, {"content-type", "application/json"}},
         R"({"query":"query { me { username } }"})"}},
       "Hashnode connected as hn_writer"},
      {"telegram",
       {R"({"ok":true,"result":{"username":"quill_bot"}})"},
       {{"GET", "/telegram/bot123:tg-secret/getMe", {}}},
       "Telegram bot @quill_bot"},
      {"mastodon",
       {R"({"username":"toot"})"},
       {{"GET", "/mastodon/api/v1/accounts/verify_credentials", {{"authorization", "Bearer ma-secret"}}}},
       "Mastodon connected as @toot"},
      // Discord's webhook is never called by a test.
      {"discord", {}, {}, "Webhook is saved. A test message is not sent."},
  };
  for (const auto& c : cases) {
    // Queuing replies adds no requests, so the count taken just after is still the start of this
    // case.
    for (const auto& body : c.replies) server.script(reply(200, body));
    auto from = server.requests().size();
    auto outcome = account(c.platform);
    ASSERT_TRUE(outcome) << c.platform << ": " << outcome.error();
    EXPECT_EQ(*outcome, c.message);
    expect_sent(from, c.sent, c.platform);
  }
}

TEST_F(ConnectorsTest, RepliesWithoutANameUseTheFallback) {
  // 204 without a body, or a body without the name field (or not as text).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x", "X connected as @user"},
      {"devto", "Dev.to connected as the saved account"},
      {"github", "GitHub connected as account"},
      {"reddit", "Reddit connected as u/user"},
      {"linkedin", "LinkedIn connected as the saved account"},
      {"hashnode", "Hashnode connected as the saved account"},
      {"telegram", "Telegram bot @bot"},
      {"mastodon", "Mastodon connected as @user"},
  };
  for (const auto& [platform, message] : cases) {
    // The three replies lack a usable name: a 204 with no body, JSON whose name fields are a
    // number, a null or an array, and a body that is not JSON. Each must give the same fallback
    // sentence.
    for (auto empty : {reply(204, ""), reply(200, R"({"login":7,"username":null,"data":{"username":[]}})"),
                       reply(200, "<html>not json</html>")}) {
      // Reddit first needs a token reply before its identity call can get the empty one.
      if (platform == "reddit") server.script(reply(200, R"({"access_token":"t"})"));
      server.script(empty);
      auto outcome = account(platform);
      ASSERT_TRUE(outcome) << platform << ": " << outcome.error();
      EXPECT_EQ(*outcome, message);
    }
  }
}

TEST_F(ConnectorsTest, MissingFieldsFailBeforeAnyRequest) {
  struct Case {
    std::string platform;
    // Points at the one field each case blanks, so a single loop covers every required field.
    std::string Connectors::*cleared;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"github", &Connectors::github_token, "GitHub token is not saved in Connectors"},
      {"x", &Connectors::x_token, "X user token is not saved in Connectors"},
      {"linkedin", &Connectors::linkedin_token, "LinkedIn token is not saved in Connectors"},
      {"linkedin", &Connectors::linkedin_author, "LinkedIn author URN is not saved in Connectors"},
      {"hashnode", &Connectors::hashnode_token, "Hashnode token is not saved in Connectors"},
      {"devto", &Connectors::devto_key, "Dev.to API key is not saved in Connectors"},
      {"reddit", &Connectors::reddit_client_id, "Reddit client id is not saved in Connectors"},
      {"reddit", &Connectors::reddit_client_secret, "Reddit secret is not saved in Connectors"},
      {"reddit", &Connectors::reddit_username, "Reddit username is not saved in Connectors"},
      {"reddit", &Connectors::reddit_password, "Reddit password is not saved in Connectors"},
      {"telegram", &Connectors::telegram_token, "Telegram bot token is not saved in Connectors"},
      {"telegram", &Connectors::telegram_chat, "Telegram chat id is not saved in Connectors"},
      {"mastodon", &Connectors::mastodon_token, "Mastodon token is not saved in Connectors"},
      {"mastodon", &Connectors::mastodon_instance, "Mastodon instance is not saved in Connectors"},
  };
  // record is restored from this copy each time, so exactly one field is missing per case.
  const Connectors saved = record;
  for (const auto& c : cases) {
    record = saved;
    // Spaces and a tab are trimmed away, so they count as missing. The account test and publishing
    // must both fail with the same text.
    record.*c.cleared = " \t ";  // blank counts as not saved
    auto tested = account(c.platform);
    ASSERT_FALSE(tested) << c.platform;
    EXPECT_EQ(tested.error(), c.error);
    auto published = post(c.platform, "t", "b");
    ASSERT_FALSE(published) << c.platform;
    EXPECT_EQ(published.error(), c.error);
  }

  // Publishing needs more than the account test does.
  const std::vector<Case> publish_only = {
      {"github", &Connectors::github_repo, "GitHub repo owner/name is not saved in Connectors"},
      {"hashnode", &Connectors::hashnode_publication, "Hashnode publication id is not saved in Connectors"},
      {"discord", &Connectors::discord_webhook, "Discord webhook is not saved in Connectors"},
  };
  for (const auto& c : publish_only) {
    record = saved;
    record.*c.cleared = "";
    auto published = post(c.platform, "t", "b");
    ASSERT_FALSE(published) << c.platform;
    EXPECT_EQ(published.error(), c.error);
  }
  record = saved;
  record.discord_webhook = " ";
  // The Discord account test has its own wording, different from the publishing text for the same
  // missing webhook.
  EXPECT_EQ(account("discord").error(), "add a Discord webhook first");
  // None of the cases above reached the server, so every missing field is caught before any
  // request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ConnectorsTest, PlatformNamesMatchExactly) {
  // Names are matched exactly: no case folding and no trimming. The failure text repeats the name
  // as given.
  for (std::string name : {"X", "Twitter", "Dev.to", "GitHub", "", " x", "twitter "}) {
    EXPECT_EQ(account(name).error(), "unknown connector " + name);
    EXPECT_EQ(post(name, "t", "b").error(), "unknown connector " + name);
  }
  EXPECT_TRUE(server.requests().empty());

  server.script(reply(201, R"({"data":{"id":"99"}})"));
  // X ignores the title. The id from the 201 reply's data goes into the sentence.
  EXPECT_EQ(post("twitter", "ignored", "hello").value_or("failed"), "Posted to X (99)");
  EXPECT_EQ(server.requests().back().target, "/x/2/tweets");
}

TEST(MastodonBase, AddsHttpsAndDropsTrailingSlashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mastodon.social/", "https://mastodon.social"},
      {"  https://mastodon.social//  ", "https://mastodon.social"},
      {"mastodon.social", "https://mastodon.social"},
      {"http://mastodon.social", "https://http://mastodon.social"},
      {"HTTPS://mastodon.social", "https://HTTPS://mastodon.social"},
  };
  for (const auto& [instance, base] : cases) EXPECT_EQ(mastodon_base(instance).value_or("failed"), base) << instance;
  EXPECT_EQ(mastodon_base(" / ").value_or("failed"), "https://");
  EXPECT_EQ(mastodon_base("  ").error(), "Mastodon instance is not saved in Connectors");
}

// The failure text is the status and reason phrase, a colon, then at most the first 240 characters
// of the reply. The GitHub reply here is longer, so it is cut.
TEST_F(ConnectorsTest, RefusalsAreWordedAsStatusAndReplyStart) {
  const std::string long_reply =
      R"({"message":"Bad credentials","documentation_url":")" + std::string(300, 'd') + "\"}";
  server.script(reply(401, long_reply));
  auto refused = account("github");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "401 Unauthorized: " + long_reply.substr(0, 240));

  // The start counts characters, and a reply that is not UTF-8 is read as text.
  server.script(reply(503, std::string(239, 'a') + "éé\xff"));
  EXPECT_EQ(post("x", "", "hi").error(), "503 Service Unavailable: " + std::string(239, 'a') + "é");
  server.script(reply(404, ""));
  // An empty reply still leaves the colon and space.
  EXPECT_EQ(post("mastodon", "", "hi").error(), "404 Not Found: ");

  server.script(reply(200, R"({"token_type":"bearer"})"));
  // A token reply without access_token is its own failure, not a refusal text.
  EXPECT_EQ(account("reddit").error(), "Reddit did not return a token");
  server.script(reply(401, R"({"error":401})"));
  // A refused token request during publishing uses the general status form.
  EXPECT_EQ(post("reddit", "t", "b").error(), R"(401 Unauthorized: {"error":401})");
}

TEST_F(ConnectorsTest, PublishSendsEachPlatformsRequest) {
  struct Case {
    std::string platform, title, body;
    std::vector<std::string> replies;
    std::vector<Sent> sent;
    std::string sentence;
  };
  // A line break, an ampersand, quotes and a non-ASCII letter test each platform's encoding.
  const std::string text = "Line one\nsecond & \"quoted\" ü";
  // For Reddit, a title starting "r/name" picks the subreddit, and the rest, trimmed, is the
  // title. Without that prefix, or with an empty name, the subreddit is test and the title is kept
  // whole, as "r/  " shows. Dev.to falls back to "ok" when the reply has no url.
  const std::vector<Case> cases = {
      {"x",
       "ignored",
       text,
       {R"({"data":{"id":"1789"}})"},
       {{"POST",
         "/x/2/tweets",
         {{"authorization", "Bearer x-secret"}, {"content-type", "application/json"}},
         json::serialize(json::object{{"text", text}})}},
       "Posted to X (1789)"},
      {"devto",
       "My post",
       text,
       {R"({"url":"https://dev.to/w/my-post"})"},
       {{"POST",
         "/devto/api/articles",
         {{"api-key", "dev-secret"}},
         json::serialize(json::object{
             {"article", json::object{{"title", "My post"}, {"body_markdown", text}, {"published", true}}}})}},
       "Published on Dev.to: https://dev.to/w/my-post"},
      {"devto", "No url", "b", {R"({"id":5})"}, {{"POST", "/devto/api/articles", {}}}, "Published on Dev.to: ok"},
      {"linkedin",
       "ignored",
       text,
       {""},
       {{"POST",
         "/linkedin/rest/posts",
         {{"authorization", "Bearer li-secret"},
          {"linkedin-version", "202401"},
          {"x-restli-protocol-version", "2.0.0"}},
         json::serialize(json::object{{"author", "urn:li:person:42"},
                                      {"commentary", text},
                                      {"visibility", "PUBLIC"},
                                      {"distribution", json::object{{"feedDistribution", "MAIN_FEED"},
                                                                    {"targetEntities", json::array()},
                                                                    {"thirdPartyDistributionChannels", json::array()}}},
                                      {"lifecycleState", "PUBLISHED"},
                                      {"isReshareDisabledByAuthor", false}})}},
       "Posted to LinkedIn"},
      {"hashnode",
       "HN title",
       text,
       {R"({"data":{"publishPost":{"post":{"url":"https://hn.dev/p"}}}})"},
       {{"POST",
         "/hashnode",
         {{"authorization", "hn-secret"}},
         json::serialize(json::object{
             {"query", "mutation Publish($input: PublishPostInput!) { publishPost(input: $input) { post { url } } }"},
             {"variables", json::object{{"input", json::object{{"title", "HN title"},
                                                               {"contentMarkdown", text},
                                                               {"publicationId", "pub-7"}}}}}})}},
       "Published on Hashnode: https://hn.dev/p"},
      {"reddit",
       "r/books  New releases ",
       "a&b=c ü",
       {R"({"access_token":"acc"})", R"({"json":{}})"},
       {reddit_token_request(),
        {"POST",
         "/reddit-oauth/api/submit",
         {{"authorization", "Bearer acc"},
          {"user-agent", "quillmere-app/0.1"},
          {"content-type", "application/x-www-form-urlencoded"}},
         "sr=books&kind=self&title=New+releases&text=a%26b%3Dc+%C3%BC&resubmit=true"}},
       "Submitted to r/books"},
      {"reddit",
       "New releases",
       "b",
       {R"({"access_token":"acc"})", "{}"},
       {reddit_token_request(),
        {"POST", "/reddit-oauth/api/submit", {}, "sr=test&kind=self&title=New+releases&text=b&resubmit=true"}},
       "Submitted to r/test"},
      {"reddit",
       "r/  ",
       "b",
       {R"({"access_token":"acc"})", "{}"},
       {reddit_token_request(),
        {"POST", "/reddit-oauth/api/submit", {}, "sr=test&kind=self&title=r%2F++&text=b&resubmit=true"}},
       "Submitted to r/test"},
      {"telegram",
       "ignored",
       text,
       {R"({"ok":true})"},
       {{"POST",
         "/telegram/bot123:tg-secret/sendMessage",
         {{"content-type", "application/json"}},
         json::serialize(json::object{{"chat_id", "-100"}, {"text", text}})}},
       "Sent on Telegram"},
      {"mastodon",
       "ignored",
       text,
       {R"({"url":"https://m.social/@w/1"})"},
       {{"POST",
         "/mastodon/api/v1/statuses",
         {{"authorization", "Bearer ma-secret"}},
         json::serialize(json::object{{"status", text}})}},
       "Posted on Mastodon: https://m.social/@w/1"},
      {"discord",
       "ignored",
       text,
       {""},
       {{"POST",
         "/api/webhooks/9/hook-secret",
         {{"content-type", "application/json"}},
         json::serialize(json::object{{"content", text}})}},
       "Sent to Discord"},
  };
  for (const auto& c : cases) {
    // An empty reply is sent as a 204, matching the platforms that answer with no body.
    for (const auto& body : c.replies) server.script(reply(body.empty() ? 204 : 200, body));
    auto from = server.requests().size();
    auto outcome = post(c.platform, c.title, c.body);
    ASSERT_TRUE(outcome) << c.platform << ": " << outcome.error();
    EXPECT_EQ(*outcome, c.sentence);
    expect_sent(from, c.sent, c.platform + " " + c.title);
  }
}

// Unlike the other platforms, a Discord failure gives only the status, not the start of the reply.
TEST_F(ConnectorsTest, DiscordSucceedsOnlyWithinTwoHundreds) {
  server.script(reply(404, R"({"message":"Unknown Webhook"})"));
  EXPECT_EQ(post("discord", "", "hi").error(), "Discord returned 404 Not Found");
  server.script(reply(204, ""));
  EXPECT_EQ(post("discord", "", "hi").value_or("failed"), "Sent to Discord");
}

// The path is trimmed of blanks and leading slashes. A GET of the contents comes first, and its
// sha is put into the PUT so the file is replaced.
TEST_F(ConnectorsTest, GithubUpdatesAFileOrOpensAnIssue) {
  // An existing file: its sha goes into the update.
  server.script(reply(200, R"({"sha":"abc123","name":"post.md"})"));
  server.script(reply(200, R"({"content":{}})"));
  auto from = server.requests().size();
  EXPECT_EQ(post("github", "ignored", "# Hi\n", "  //docs/post.md ").value_or("failed"),
            "Updated octo/notes/docs/post.md");
  expect_sent(from,
              {{"GET", "/github/repos/octo/notes/contents/docs/post.md", github_headers},
               {"PUT", "/github/repos/octo/notes/contents/docs/post.md", github_headers,
                R"({"message":"Update docs/post.md","content":"IyBIaQo=","sha":"abc123"})"}},
              "existing file");

  // A new file: the 404 of the lookup is no failure, and no sha is sent.
  server.script(reply(404, R"({"message":"Not Found"})"));
  server.script(reply(201, "{}"));
  from = server.requests().size();
  EXPECT_EQ(post("github", "", "x", "new.md").value_or("failed"), "Updated octo/notes/new.md");
  expect_sent(
      from,
      {{"GET", "/github/repos/octo/notes/contents/new.md", {}},
       {"PUT", "/github/repos/octo/notes/contents/new.md", {}, R"({"message":"Update new.md","content":"eA=="})"}},
      "new file");

  // A failed update is the failure.
  server.script(reply(404, "{}"));
  server.script(reply(409, R"({"message":"conflict"})"));
  EXPECT_EQ(post("github", "", "x", "a.md").error(), R"(409 Conflict: {"message":"conflict"})");

  // Without a path: an issue, titled by default when the title is empty.
  server.script(reply(201, R"({"html_url":"https://github.com/octo/notes/issues/4"})"));
  server.script(reply(201, "{}"));
  from = server.requests().size();
  EXPECT_EQ(post("github", "", "body text", "  ").value_or("failed"),
            "Opened issue https://github.com/octo/notes/issues/4");
  EXPECT_EQ(post("github", "Weekly", "b").value_or("failed"), "Opened issue on GitHub");
  expect_sent(from,
              {{"POST", "/github/repos/octo/notes/issues", github_headers,
                R"({"title":"Note from Quillmere","body":"body text"})"},
               {"POST", "/github/repos/octo/notes/issues", {}, R"({"title":"Weekly","body":"b"})"}},
              "issues");
}

TEST_F(ConnectorsTest, GithubPathsStayInsideTheRepositoryContents) {
  // Any whole segment that is "." or ".." is refused before any request is sent.
  for (std::string path : {"../../user", "docs/../../../user", "./x.md", "a/./b", ".."}) {
    auto refused = post("github", "", "b", path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(),
              "The GitHub path may not have \".\" or \"..\" parts; give the file's path inside the repository.");
  }
  EXPECT_TRUE(server.requests().empty());

  // Anything else in a segment is escaped, so it cannot add a query or a fragment.
  server.script(reply(404, "{}"));
  server.script(reply(201, "{}"));
  EXPECT_EQ(post("github", "", "b", "my notes/a?b#c%2e..md").value_or("failed"),
            "Updated octo/notes/my notes/a?b#c%2e..md");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/github/repos/octo/notes/contents/my%20notes/a%3Fb%23c%252e..md");
  EXPECT_EQ(requests[1].json().at("message"), "Update my notes/a?b#c%2e..md");
}

TEST_F(ConnectorsTest, TransportFailuresDoNotShowSecretsInTheAddress) {
  // A port that was just free: nothing listens there.
  std::uint16_t closed_port;
  {
    // Binding port 0 gets a free port from the system. The acceptor closes at the end of this
    // block, so connecting there later is refused.
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port);
  hosts.telegram = closed;
  record.discord_webhook = closed + "/api/webhooks/9/hook-secret";
  for (std::string platform : {"telegram", "discord"}) {
    auto failed = post(platform, "", "b");
    ASSERT_FALSE(failed) << platform;
    // The address in the error ends at the port. The path holding the bot token or the webhook key
    // is left out of the message.
    EXPECT_TRUE(failed.error().starts_with("error sending request for url (" + closed + "): ")) << failed.error();
    EXPECT_EQ(failed.error().find("secret"), std::string::npos) << failed.error();
  }
  // The account test goes to the same closed Telegram host and must also keep the token out of its
  // error text.
  auto tested = account("telegram");
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().find("secret"), std::string::npos) << tested.error();
}

}  // namespace
}  // namespace qm::connectors
