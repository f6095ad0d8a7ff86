// Connectors: the user's accounts on the publishing platforms. The account
// test makes one harmless read request; `publish` posts one piece of writing.
// Both answer a sentence for the user or a failure text, and no text they
// answer carries a saved credential.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/client.hpp"
#include "net/hosts.hpp"
#include "store/connectors.hpp"

namespace qm::connectors {

using store::Connectors;
// A sentence for the user, or the failure text.
using Outcome = std::expected<std::string, std::string>;
using JsonOutcome = std::expected<boost::json::value, std::string>;

// The trimmed field, or "{label} is not saved in Connectors".
Outcome require_field(std::string_view field, std::string_view label);

// Sends the request; a reply outside 200..299 fails with "{status}: {start of
// the body}". An empty body reads as {"ok": true}, one that is not JSON as
// {"raw": start of the body}.
boost::asio::awaitable<JsonOutcome> send_json(const net::Client& client, net::Request request);

// A request to the GitHub REST API at `api` + `path`, sent with send_json.
boost::asio::awaitable<JsonOutcome> github_request(const net::Client& client, std::string api, std::string method,
                                                   std::string path, std::string token,
                                                   std::optional<boost::json::value> body);

// An access token from Reddit's password grant.
boost::asio::awaitable<Outcome> reddit_token(const net::Client& client, const Connectors& connectors, std::string site);

// The instance as an https:// address without trailing "/".
Outcome mastodon_base(std::string_view instance);

// One read-only request showing which account the saved credentials reach;
// Discord's webhook is never called. The record and the hosts must outlive
// the wait.
boost::asio::awaitable<Outcome> test_connector(const net::Client& client, const Connectors& connectors,
                                               std::string platform, const net::PlatformHosts& hosts);

// Posts `body` (with `title` where the platform has one; `path` makes a
// GitHub post a file commit instead of an issue). The record and the hosts
// must outlive the wait.
boost::asio::awaitable<Outcome> publish(const net::Client& client, const Connectors& connectors, std::string platform,
                                        std::string title, std::string body, std::string path,
                                        const net::PlatformHosts& hosts);

}  // namespace qm::connectors
