// Publishing: one post to one platform with the saved credentials. Every
// required field is read before any request; nothing is retried or stored.
#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <functional>
#include <utility>

#include "connectors/requests.hpp"
#include "text/base64.hpp"
#include "text/utf8.hpp"

namespace qm::connectors {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// Title for a GitHub issue when the given title is empty.
constexpr std::string_view default_issue_title = "Note from Quillmere";
constexpr std::string_view default_subreddit = "test";
constexpr std::string_view dot_segment_path =
    "The GitHub path may not have \".\" or \"..\" parts; give the file's path inside the repository.";

// One request and the sentence its successful reply gives.
struct Post {
  net::Request request;
  // Built with the request, and called only on the JSON of a successful reply.
  std::function<std::string(const json::value& reply)> sentence;
};

std::function<std::string(const json::value&)> fixed(std::string_view sentence) {
  // The sentence is copied into the lambda, so callers may pass a temporary such as "Submitted to
  // r/" + subreddit.
  return [sentence = std::string(sentence)](const json::value&) { return sentence; };
}

// "{before}{text at pointer, else "ok"}{after}"
std::function<std::string(const json::value&)> naming(std::string_view before, std::string_view pointer,
                                                      std::string_view after = {}) {
  // All three parts are copied. A missing text becomes "ok": an X reply without /data/id gives
  // "Posted to X (ok)".
  return [before = std::string(before), pointer = std::string(pointer), after = std::string(after)](
             const json::value& reply) { return before + text_at(reply, pointer).value_or("ok") + after; };
}

json::object linkedin_post(const std::string& author, const std::string& body) {
  json::object distribution{{"feedDistribution", "MAIN_FEED"},
                            {"targetEntities", json::array()},
                            {"thirdPartyDistributionChannels", json::array()}};
  // The saved author value is sent as is, with the body as the commentary.
  return {{"author", author},
          {"commentary", body},
          {"visibility", "PUBLIC"},
          {"distribution", std::move(distribution)},
          {"lifecycleState", "PUBLISHED"},
          {"isReshareDisabledByAuthor", false}};
}

json::object hashnode_mutation(const std::string& title, const std::string& body, const std::string& publication) {
  json::object input{{"title", title}, {"contentMarkdown", body}, {"publicationId", publication}};
  // Title, body and publication travel as GraphQL variables, never inside the query text, so
  // quotes or braces in the body cannot alter the query.
  return {{"query", "mutation Publish($input: PublishPostInput!) { publishPost(input: $input) { post { url } } }"},
          {"variables", json::object{{"input", std::move(input)}}}};
}

// A title "r/{name} {rest}" goes to r/{name} titled {rest}; anything else to r/test.
std::pair<std::string, std::string> subreddit_and_title(const std::string& title) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  if (title.starts_with("r/")) {
    std::string_view rest(title);
    rest.remove_prefix(2);
    // A title that is only "r/" plus blanks finds no start and falls through to r/test, with the
    // title kept whole.
    auto start = rest.find_first_not_of(blanks);
    if (start != std::string_view::npos) {
      rest.remove_prefix(start);
      // npos becomes the end of the text: "r/cpp" gives {"cpp", ""}, and "r/cpp   Hello world"
      // gives {"cpp", "Hello world"}.
      auto end = std::min(rest.find_first_of(blanks), rest.size());
      return {std::string(rest.substr(0, end)), std::string(text::trim(rest.substr(end)))};
    }
  }
  return {std::string(default_subreddit), title};
}

Post reddit_post(const std::string& oauth_api, const std::string& access, const std::string& title,
                 const std::string& body) {
  auto [subreddit, post_title] = subreddit_and_title(title);
  auto request = bearer_request("POST", oauth_api + "/api/submit", access);
  request.headers.emplace_back("User-Agent", std::string(net::default_user_agent));
  std::vector<std::pair<std::string, std::string>> form{
      {"sr", subreddit}, {"kind", "self"}, {"title", post_title}, {"text", body}, {"resubmit", "true"}};
  // The sentence names the subreddit chosen here and reads nothing from the reply.
  return {with_form(std::move(request), form), fixed("Submitted to r/" + subreddit)};
}

// The platforms that take one request through send_json, apart from Reddit
// (which needs its token first) and GitHub.
std::expected<Post, std::string> single_post(Platform platform, const Connectors& connectors,
                                             const net::PlatformHosts& hosts, const std::string& title,
                                             const std::string& body) {
  // Every case checks its required fields, in the order written, before building the request; the
  // first missing one is returned.
  switch (platform) {
    case Platform::x: {
      auto token = require(connectors, x_token);
      if (!token) return std::unexpected(token.error());
      auto request = bearer_request("POST", hosts.x + "/2/tweets", *token);
      // X takes only the body; the title is not sent.
      return Post{with_json(std::move(request), json::object{{"text", body}}),
                  naming("Posted to X (", "/data/id", ")")};
    }
    case Platform::devto: {
      auto key = require(connectors, devto_key);
      if (!key) return std::unexpected(key.error());
      net::Request request;
      request.url = hosts.devto + "/api/articles";
      request.headers.emplace_back("api-key", *key);
      // published is true, so the article goes live at once instead of staying a draft.
      json::object article{{"title", title}, {"body_markdown", body}, {"published", true}};
      return Post{with_json(std::move(request), json::object{{"article", std::move(article)}}),
                  naming("Published on Dev.to: ", "/url")};
    }
    case Platform::linkedin: {
      auto token = require(connectors, linkedin_token);
      if (!token) return std::unexpected(token.error());
      auto author = require(connectors, linkedin_author);
      if (!author) return std::unexpected(author.error());
      auto request = bearer_request("POST", hosts.linkedin + "/rest/posts", *token);
      request.headers.emplace_back("LinkedIn-Version", "202401");
      request.headers.emplace_back("X-Restli-Protocol-Version", "2.0.0");
      return Post{with_json(std::move(request), linkedin_post(*author, body)), fixed("Posted to LinkedIn")};
    }
    case Platform::hashnode: {
      auto token = require(connectors, hashnode_token);
      if (!token) return std::unexpected(token.error());
      auto publication = require(connectors, hashnode_publication);
      if (!publication) return std::unexpected(publication.error());
      net::Request request;
      request.url = hosts.hashnode;
      request.headers.emplace_back("Authorization", *token);
      return Post{with_json(std::move(request), hashnode_mutation(title, body, *publication)),
                  naming("Published on Hashnode: ", "/data/publishPost/post/url")};
    }
    case Platform::telegram: {
      auto token = require(connectors, telegram_token);
      if (!token) return std::unexpected(token.error());
      auto chat = require(connectors, telegram_chat);
      if (!chat) return std::unexpected(chat.error());
      net::Request request;
      // The bot token is part of the URL path.
      request.url = hosts.telegram + "/bot" + *token + "/sendMessage";
      return Post{with_json(std::move(request), json::object{{"chat_id", *chat}, {"text", body}}),
                  fixed("Sent on Telegram")};
    }
    case Platform::mastodon: {
      auto base = mastodon_base(connectors.mastodon_instance);
      if (!base) return std::unexpected(base.error());
      auto token = require(connectors, mastodon_token);
      if (!token) return std::unexpected(token.error());
      auto request = bearer_request("POST", *base + "/api/v1/statuses", *token);
      return Post{with_json(std::move(request), json::object{{"status", body}}),
                  naming("Posted on Mastodon: ", "/url")};
    }
    case Platform::reddit:
    case Platform::github:
    // publish sends these three through their own functions before calling this; reaching
    // std::unreachable below is undefined behaviour.
    case Platform::discord: break;
  }
  // Those three are sent by their own functions below.
  std::unreachable();
}

asio::awaitable<Outcome> post_reddit(const net::Client& client, const Connectors& connectors,
                                     const net::PlatformHosts& hosts, const std::string& title,
                                     const std::string& body) {
  // The token is fetched first; if that fails, its failure comes back unchanged and no submission
  // is sent.
  auto access = co_await reddit_token(client, connectors, hosts.reddit);
  if (!access) co_return access;
  auto post = reddit_post(hosts.reddit_oauth, *access, title, body);
  auto reply = co_await send_json(client, std::move(post.request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return post.sentence(*reply);
}

net::Request discord_message(std::string webhook, const std::string& body) {
  net::Request request;
  request.url = std::move(webhook);
  // No Authorization header is added; the saved webhook address is the whole target.
  return with_json(std::move(request), json::object{{"content", body}});
}

// The webhook is called directly: its reply is no JSON worth reading.
asio::awaitable<Outcome> post_discord(const net::Client& client, const Connectors& connectors,
                                      const std::string& body) {
  auto webhook = require(connectors, discord_webhook);
  if (!webhook) co_return webhook;
  auto request = discord_message(std::move(*webhook), body);
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error().text));
  // Only the status is checked; the reply body is never read.
  if (!net::is_success(sent->status())) co_return std::unexpected("Discord returned " + sent->status_line());
  co_return "Sent to Discord";
}

// The path as URL segments, each percent-encoded, so that a path from a tool
// call can name a file in the repository but never another API endpoint.
std::expected<std::string, std::string> encoded_path(std::string_view path) {
  // The path is split on '/', and each segment is encoded with the unreserved set, so '?', '#' and
  // '%' cannot leave the contents path. "docs/a b.md" becomes "docs/a%20b.md", "docs/../x" is
  // refused, and empty segments stay empty, so "a//b" stays "a//b".
  std::string encoded;
  std::size_t start = 0;
  while (true) {
    // min turns npos into the path's end, so the last segment runs to the end of the string.
    auto end = std::min(path.find('/', start), path.size());
    auto segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return std::unexpected(std::string(dot_segment_path));
    encoded += boost::urls::encode(segment, boost::urls::unreserved_chars);
    // Returns after the last segment; an empty path yields an empty string.
    if (end == path.size()) return encoded;
    encoded += '/';
    start = end + 1;
  }
}

json::object file_update(const std::string& path, const std::string& body, const std::optional<std::string>& sha) {
  // The message uses the path before encoding, and the file content is the base64 of the body.
  json::object update{{"message", "Update " + path}, {"content", text::base64_encode(body)}};
  // sha is included only when the earlier GET found one; without it the PUT asks for a new file.
  if (sha) update["sha"] = *sha;
  return update;
}

json::object issue(const std::string& title, const std::string& body) {
  // An empty title is replaced by default_issue_title.
  return {{"title", title.empty() ? std::string(default_issue_title) : title}, {"body", body}};
}

asio::awaitable<Outcome> open_issue(const net::Client& client, const std::string& api, const std::string& repo,
                                    const std::string& token, const std::string& title, const std::string& body) {
  auto issues = "/repos/" + repo + "/issues";
  std::optional<json::value> new_issue = issue(title, body);
  auto opened = co_await github_request(client, api, "POST", std::move(issues), token, std::move(new_issue));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return "Opened issue " + text_at(*opened, "/html_url").value_or("on GitHub");
}

// `file` is the path without leading "/".
asio::awaitable<Outcome> update_file(const net::Client& client, const std::string& api, const std::string& repo,
                                     const std::string& token, const std::string& file, const std::string& body) {
  auto encoded = encoded_path(file);
  if (!encoded) co_return std::unexpected(std::move(encoded.error()));
  auto contents = "/repos/" + repo + "/contents/" + *encoded;
  // A file that is not there yet has no sha and is created.
  auto existing = co_await github_request(client, api, "GET", contents, token, std::nullopt);
  auto sha = existing ? text_at(*existing, "/sha") : std::nullopt;
  std::optional<json::value> update = file_update(file, body, sha);
  auto updated = co_await github_request(client, api, "PUT", std::move(contents), token, std::move(update));
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  // The sentence shows the repository and the path before encoding, not the encoded URL.
  co_return "Updated " + repo + "/" + file;
}

asio::awaitable<Outcome> post_github(const net::Client& client, const Connectors& connectors, const std::string& api,
                                     const std::string& title, const std::string& body, const std::string& path) {
  auto token = require(connectors, github_token);
  // Token and repository are both required before choosing between an issue and a file.
  if (!token) co_return token;
  auto repo = require(connectors, github_repo);
  if (!repo) co_return repo;
  auto file = std::string(text::trim(path));
  if (file.empty()) co_return co_await open_issue(client, api, *repo, *token, title, body);
  // Leading slashes are dropped after trimming, so " /docs/post.md " becomes "docs/post.md".
  file.erase(0, file.find_first_not_of('/'));
  co_return co_await update_file(client, api, *repo, *token, file, body);
}

}  // namespace

asio::awaitable<Outcome> publish(const net::Client& client, const Connectors& connectors, std::string platform,
                                 std::string title, std::string body, std::string path,
                                 const net::PlatformHosts& hosts) {
  auto named = platform_named(platform);
  if (!named) co_return std::unexpected(unknown_connector(platform));
  // Reddit, Discord and GitHub have their own flows; every other platform shares single_post,
  // send_json and the Post's sentence.
  switch (*named) {
    case Platform::reddit: co_return co_await post_reddit(client, connectors, hosts, title, body);
    case Platform::discord: co_return co_await post_discord(client, connectors, body);
    case Platform::github: co_return co_await post_github(client, connectors, hosts.github, title, body, path);
    default: break;
  }
  auto post = single_post(*named, connectors, hosts, title, body);
  if (!post) co_return std::unexpected(std::move(post.error()));
  auto reply = co_await send_json(client, std::move(post->request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The sentence reads the reply only after send_json has confirmed a successful status.
  co_return post->sentence(*reply);
}

}  // namespace qm::connectors
