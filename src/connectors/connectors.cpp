// The operations both the account test and publishing use, and the account
// test itself.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <utility>

#include "connectors/requests.hpp"
#include "text/base64.hpp"
#include "text/utf8.hpp"

namespace qm::connectors {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// Limits how many characters of a reply body are quoted in failure texts and under "raw".
constexpr std::size_t reply_excerpt_chars = 240;
constexpr std::string_view no_reddit_token = "Reddit did not return a token";
constexpr std::string_view no_discord_webhook = "add a Discord webhook first";
// The Discord account test answers this sentence without calling the webhook.
constexpr std::string_view discord_saved = "Webhook is saved. A test message is not sent.";

std::string excerpt(std::string_view text) { return std::string(text::take_chars(text, reply_excerpt_chars)); }

std::string form_encoded(std::string_view value) {
  // Percent-encodes every byte outside the unreserved set, and encoding_opts(true) writes spaces
  // as '+' as form bodies expect: "a b&c" becomes "a+b%26c".
  return boost::urls::encode(value, boost::urls::unreserved_chars, boost::urls::encoding_opts(true));
}

// A successful reply's body as JSON: {"ok": true} when empty, the start of
// the text under "raw" when it is not JSON.
json::value reply_json(std::string_view body) {
  // The emptiness check comes before parsing, so a blank or whitespace-only body reads as {"ok":
  // true} rather than as a parse failure.
  if (text::trim(body).empty()) return json::object{{"ok", true}};
  boost::system::error_code parse_error;
  auto value = json::parse(body, parse_error);
  // A body that is not JSON is not a failure here: the status was already a success, so only its
  // excerpt is kept.
  if (parse_error) return json::object{{"raw", excerpt(body)}};
  return value;
}

net::Request reddit_token_request(const std::string& site, const std::string& client_id, const std::string& secret,
                                  const std::string& username, const std::string& password) {
  net::Request request;
  request.url = site + "/api/v1/access_token";
  // The client id and secret, joined by ':', are base64-encoded into Basic credentials, and the
  // password grant goes in the form body.
  request.headers.emplace_back("Authorization", "Basic " + text::base64_encode(client_id + ":" + secret));
  request.headers.emplace_back("User-Agent", std::string(net::default_user_agent));
  std::vector<std::pair<std::string, std::string>> form{
      {"grant_type", "password"}, {"username", username}, {"password", password}};
  return with_form(std::move(request), form);
}

net::Request github_call(const std::string& api, std::string method, const std::string& path, std::string_view token,
                         const std::optional<json::value>& body) {
  auto request = bearer_request(std::move(method), api + path, token);
  request.headers.emplace_back("Accept", "application/vnd.github+json");
  request.headers.emplace_back("User-Agent", "quillmere-app");
  request.headers.emplace_back("X-GitHub-Api-Version", "2022-11-28");
  // A body is attached only when one is given, so the GET calls carry no content type and no body.
  if (body) request = with_json(std::move(request), *body);
  return request;
}

// The one read-only request of an account test, and how its reply names the
// account: the text at `name` (else `fallback`) after `greeting`.
struct AccountCheck {
  // The one request the account test sends.
  net::Request request;
  // A JSON pointer into the reply. Every view in this struct is bound to a string literal in
  // account_check, so the struct can outlive that call.
  std::string_view name;
  // Used when the pointer does not resolve or does not reach a string.
  std::string_view fallback;
  std::string_view greeting;
};

// Every platform but Discord; Reddit's access token has been fetched already.
std::expected<AccountCheck, std::string> account_check(Platform platform, const Connectors& connectors,
                                                       const net::PlatformHosts& hosts,
                                                       const std::string& reddit_access) {
  // Each case reads its required fields with require before building anything and returns the
  // first one missing. LinkedIn's author and Telegram's chat are required even though the check
  // never sends them, so the test fails on the same missing field that publishing would.
  switch (platform) {
    case Platform::x: {
      auto token = require(connectors, x_token);
      if (!token) return std::unexpected(token.error());
      return AccountCheck{bearer_request("GET", hosts.x + "/2/users/me", *token), "/data/username", "user",
                          "X connected as @"};
    }
    case Platform::devto: {
      auto key = require(connectors, devto_key);
      if (!key) return std::unexpected(key.error());
      net::Request request;
      request.method = "GET";
      request.url = hosts.devto + "/api/users/me";
      request.headers.emplace_back("api-key", *key);
      return AccountCheck{std::move(request), "/username", "the saved account", "Dev.to connected as "};
    }
    case Platform::github: {
      auto token = require(connectors, github_token);
      if (!token) return std::unexpected(token.error());
      return AccountCheck{github_call(hosts.github, "GET", "/user", *token, std::nullopt), "/login", "account",
                          "GitHub connected as "};
    }
    case Platform::reddit: {
      auto request = bearer_request("GET", hosts.reddit_oauth + "/api/v1/me", reddit_access);
      request.headers.emplace_back("User-Agent", std::string(net::default_user_agent));
      return AccountCheck{std::move(request), "/name", "user", "Reddit connected as u/"};
    }
    case Platform::linkedin: {
      auto token = require(connectors, linkedin_token);
      if (!token) return std::unexpected(token.error());
      auto author = require(connectors, linkedin_author);
      if (!author) return std::unexpected(author.error());
      return AccountCheck{bearer_request("GET", hosts.linkedin + "/v2/userinfo", *token), "/name", "the saved account",
                          "LinkedIn connected as "};
    }
    case Platform::hashnode: {
      auto token = require(connectors, hashnode_token);
      if (!token) return std::unexpected(token.error());
      net::Request request;
      request.url = hosts.hashnode;
      // The token is sent as given, with no "Bearer " prefix.
      request.headers.emplace_back("Authorization", *token);
      return AccountCheck{with_json(std::move(request), json::object{{"query", "query { me { username } }"}}),
                          "/data/me/username", "the saved account", "Hashnode connected as "};
    }
    case Platform::telegram: {
      auto token = require(connectors, telegram_token);
      if (!token) return std::unexpected(token.error());
      auto chat = require(connectors, telegram_chat);
      if (!chat) return std::unexpected(chat.error());
      net::Request request;
      request.method = "GET";
      request.url = hosts.telegram + "/bot" + *token + "/getMe";
      return AccountCheck{std::move(request), "/result/username", "bot", "Telegram bot @"};
    }
    case Platform::mastodon: {
      // The instance is checked before the token, so a missing instance is reported first.
      auto base = mastodon_base(connectors.mastodon_instance);
      if (!base) return std::unexpected(base.error());
      auto token = require(connectors, mastodon_token);
      if (!token) return std::unexpected(token.error());
      return AccountCheck{bearer_request("GET", *base + "/api/v1/accounts/verify_credentials", *token), "/username",
                          "user", "Mastodon connected as @"};
    }
    // test_connector returns for Discord before this is called; reaching std::unreachable below is
    // undefined behaviour.
    case Platform::discord: break;
  }
  // Discord is answered before, without a request.
  std::unreachable();
}

Outcome discord_check(const Connectors& connectors) {
  // A webhook of only whitespace counts as not saved.
  if (text::trim(connectors.discord_webhook).empty()) return std::unexpected(std::string(no_discord_webhook));
  return std::string(discord_saved);
}

}  // namespace

// Matching is exact and case-sensitive: "twitter" is an alias for X, but "GitHub" gives nullopt.
std::optional<Platform> platform_named(std::string_view name) {
  if (name == "x" || name == "twitter") return Platform::x;
  if (name == "devto") return Platform::devto;
  if (name == "github") return Platform::github;
  if (name == "reddit") return Platform::reddit;
  if (name == "linkedin") return Platform::linkedin;
  if (name == "hashnode") return Platform::hashnode;
  if (name == "telegram") return Platform::telegram;
  if (name == "discord") return Platform::discord;
  if (name == "mastodon") return Platform::mastodon;
  return std::nullopt;
}

std::string unknown_connector(std::string_view name) { return "unknown connector " + std::string(name); }

Outcome require_field(std::string_view field, std::string_view label) {
  auto trimmed = text::trim(field);
  // The trimmed copy is what callers put in headers and URLs, so "  abc \n" is sent as "abc".
  if (trimmed.empty()) return std::unexpected(std::string(label) + " is not saved in Connectors");
  return std::string(trimmed);
}

net::Request bearer_request(std::string method, std::string url, std::string_view token) {
  net::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  // The token goes in as given, without any check that it is empty.
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return request;
}

net::Request with_json(net::Request request, const json::value& body) {
  // The header is appended, so a request that already had a Content-Type ends up carrying two.
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json::serialize(body);
  return request;
}

net::Request with_form(net::Request request, const std::vector<std::pair<std::string, std::string>>& fields) {
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // Any earlier body is replaced. Fields are joined with '&' in order and duplicates are kept:
  // {{"a","1 2"},{"b","x"}} gives "a=1+2&b=x".
  request.body.clear();
  for (const auto& [name, value] : fields) {
    if (!request.body.empty()) request.body += '&';
    request.body += form_encoded(name) + "=" + form_encoded(value);
  }
  return request;
}

std::optional<std::string> text_at(const json::value& reply, std::string_view pointer) {
  boost::system::error_code missing;
  // The error code is ignored; a missing path and a non-string value both give nullopt. With
  // {"data":{"id":5}}, "/data/id" is nullopt because the id is a number.
  const auto* found = reply.find_pointer(pointer, missing);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return std::string(found->get_string());
}

// Fails in three ways: with the client's text when sending fails, with the status line and a body
// excerpt when the status is not a success, and with a size message when the body is too large.
// Anything else goes through reply_json.
asio::awaitable<JsonOutcome> send_json(const net::Client& client, net::Request request) {
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error().text));
  // Read as text: ill-formed UTF-8 is replaced, so the excerpts stay text.
  if (!net::is_success(sent->status())) {
    // Only the start of a failing reply is read, which is all the excerpt needs.
    auto start = co_await sent->read_start();
    co_return std::unexpected(sent->status_line() + ": " + excerpt(text::replace_invalid_utf8(start)));
  }
  auto read = co_await sent->read_all();
  // Oversized replies get their own message naming net::reply_limit_bytes, in place of the generic
  // read error.
  if (!read && read.error().kind == net::Error::Kind::too_large)
    co_return std::unexpected("The platform's reply passed " + std::to_string(net::reply_limit_bytes) +
                              " bytes, so it was not read.");
  if (!read) co_return std::unexpected(std::move(read.error().text));
  co_return reply_json(text::replace_invalid_utf8(*read));
}

asio::awaitable<JsonOutcome> github_request(const net::Client& client, std::string api, std::string method,
                                            std::string path, std::string token, std::optional<json::value> body) {
  auto request = github_call(api, std::move(method), path, token, body);
  co_return co_await send_json(client, std::move(request));
}

// The four fields are checked in order (client id, secret, username, password) before anything is
// sent, and the first one missing is answered.
asio::awaitable<Outcome> reddit_token(const net::Client& client, const Connectors& connectors, std::string site) {
  auto client_id = require(connectors, reddit_client_id);
  // The failed Outcome is returned as it stands, since it already has this coroutine's type.
  if (!client_id) co_return client_id;
  auto secret = require(connectors, reddit_secret);
  if (!secret) co_return secret;
  auto username = require(connectors, reddit_username);
  if (!username) co_return username;
  auto password = require(connectors, reddit_password);
  if (!password) co_return password;

  auto request = reddit_token_request(site, *client_id, *secret, *username, *password);
  auto reply = co_await send_json(client, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto token = text_at(*reply, "/access_token");
  // A successful reply without a string access_token, such as {"ok": true} from an empty body,
  // gives this fixed text.
  if (!token) co_return std::unexpected(std::string(no_reddit_token));
  co_return std::move(*token);
}

Outcome mastodon_base(std::string_view instance) {
  auto base = require_field(instance, mastodon_instance.label);
  if (!base) return base;
  while (base->ends_with('/')) base->pop_back();
  if (base->starts_with("https://")) return base;
  return "https://" + *base;
}

// The order is: resolve the name, answer Discord without a request, fetch Reddit's token
// (account_check needs it), build the check, send it, then name the account.
asio::awaitable<Outcome> test_connector(const net::Client& client, const Connectors& connectors, std::string platform,
                                        const net::PlatformHosts& hosts) {
  auto named = platform_named(platform);
  if (!named) co_return std::unexpected(unknown_connector(platform));
  if (*named == Platform::discord) co_return discord_check(connectors);

  std::string reddit_access;
  if (*named == Platform::reddit) {
    auto token = co_await reddit_token(client, connectors, hosts.reddit);
    if (!token) co_return token;
    reddit_access = std::move(*token);
  }
  auto check = account_check(*named, connectors, hosts, reddit_access);
  if (!check) co_return std::unexpected(std::move(check.error()));
  auto reply = co_await send_json(client, std::move(check->request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // When the pointer finds no text, the fallback is used: a GitHub reply without "login" gives
  // "GitHub connected as account".
  co_return std::string(check->greeting) + text_at(*reply, check->name).value_or(std::string(check->fallback));
}

}  // namespace qm::connectors
