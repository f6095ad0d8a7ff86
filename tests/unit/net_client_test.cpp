// The outgoing client against loopback servers: bodies whole and in chunks,
// the whole-exchange time limit, transport failures as text, and TLS checks.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "net/client.hpp"
#include "support/coro_runner.hpp"
#include "support/fake_server.hpp"

namespace qm::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::CoroRunner;
using test::FakeReply;
using test::FakeServer;

struct Outcome {
  unsigned status = 0;
  std::string status_line;
  std::vector<std::string> chunks;
  std::string error;
  std::optional<Error::Kind> kind;  // of the error
};

// Sends the request and reads the body chunk by chunk.
asio::awaitable<Outcome> exchange(const Client& client, Request request) {
  Outcome outcome;
  auto sent = co_await client.send(std::move(request));
  if (!sent) {
    outcome.error = sent.error().text;
    outcome.kind = sent.error().kind;
    co_return outcome;
  }
  outcome.status = sent->status();
  outcome.status_line = sent->status_line();
  while (true) {
    auto chunk = co_await sent->next_chunk();
    if (!chunk) {
      outcome.error = chunk.error().text;
      outcome.kind = chunk.error().kind;
      break;
    }
    if (!*chunk) break;
    outcome.chunks.push_back(std::move(**chunk));
  }
  co_return outcome;
}

Request post(const std::string& url, std::string body = "{}") {
  Request request;
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  return request;
}

std::string joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const auto& chunk : chunks) all += chunk;
  return all;
}

TEST(NetClient, SendsTheRequestAndReadsBodiesWholeOrChunked) {
  CoroRunner runner;
  FakeServer server;
  Client client;
  FakeReply chunked;
  chunked.pieces = {"first ", "second ", "third"};
  server.script(chunked);
  FakeReply whole;
  whole.status = 401;
  whole.content_type = "application/json";
  whole.pieces = {R"({"error":"no key"})"};
  whole.chunked = false;
  server.script(whole);

  auto streamed = runner.run(exchange(client, post(server.base() + "/v1/x?y=1", R"({"a":"é"})")));
  EXPECT_EQ(streamed.error, "");
  EXPECT_EQ(streamed.status, 200u);
  EXPECT_EQ(joined(streamed.chunks), "first second third");

  auto read_whole = [&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    auto sent = co_await client.send(post(server.base()));
    auto body = co_await sent->read_all();
    co_return std::pair{sent->status_line(), *body};
  };
  auto [status_line, body] = runner.run(read_whole());
  EXPECT_EQ(status_line, "401 Unauthorized");
  EXPECT_EQ(body, R"({"error":"no key"})");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/x?y=1");
  EXPECT_EQ(requests[0].header("user-agent"), "quillmere-app/0.1");
  EXPECT_EQ(requests[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"a":"é"})");
  EXPECT_EQ(requests[1].target, "/");
}

// The fake answers a request nobody scripted at once, with an error that
// names it: a test whose code asks once more than expected fails on that text.
TEST(NetClient, FakeServerAnswersAnUnscriptedRequestWithAnErrorNamingIt) {
  CoroRunner runner;
  FakeServer server;
  Client client;
  server.script(FakeReply{.pieces = {"scripted"}, .chunked = false});
  auto expected = runner.run(exchange(client, post(server.base() + "/v1/chat/completions")));
  EXPECT_EQ(joined(expected.chunks), "scripted");

  auto start = std::chrono::steady_clock::now();
  auto unexpected = runner.run(exchange(client, post(server.base() + "/v1/chat/completions")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(unexpected.error, "");
  EXPECT_EQ(unexpected.status_line, "500 Internal Server Error");
  EXPECT_EQ(joined(unexpected.chunks), "fake server: no scripted reply for request 2, POST /v1/chat/completions");
}

// A body is read whole only up to the reader's limit, and an error body only
// as far as its start; neither waits for the rest of a body without end.
TEST(NetClient, BodiesAreReadNoFurtherThanTheirLimit) {
  CoroRunner runner;
  FakeServer server;
  Client client;
  auto endless = [] {
    FakeReply reply;
    reply.generate = [] { return std::optional<std::string>(std::string(1000, 'z')); };
    return reply;
  };
  struct Case {
    std::size_t whole_limit;  // 0: read the start only
    std::string expected;     // the body, or the error
  };
  for (const auto& c : {Case{2500, "the response body is larger than 2500 bytes"},
                        Case{0, std::string(net::error_excerpt_bytes, 'z')}}) {
    server.script(endless());
    auto read = [&]() -> asio::awaitable<std::string> {
      auto sent = co_await client.send(post(server.base()));
      if (c.whole_limit == 0) co_return co_await sent->read_start();
      auto body = co_await sent->read_all(c.whole_limit);
      EXPECT_EQ(body.error().kind, net::Error::Kind::too_large);
      co_return body.error().text;
    };
    EXPECT_EQ(runner.run(read()), c.expected);
  }

  FakeReply short_body;
  short_body.pieces = {"all ", "of it"};
  server.script(short_body);
  server.script(short_body);
  auto exact = [&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    auto whole = co_await client.send(post(server.base()));
    auto body = co_await whole->read_all(9);
    auto start = co_await client.send(post(server.base()));
    co_return std::pair{body.value_or("failed"), co_await start->read_start()};
  };
  EXPECT_EQ(runner.run(exact()), (std::pair<std::string, std::string>{"all of it", "all of it"}));
}

TEST(NetClient, StatusLineOfAnUnknownCodeIsTheNumber) {
  CoroRunner runner;
  FakeServer server;
  Client client;
  FakeReply odd;
  odd.status = 432;
  server.script(odd);
  EXPECT_EQ(runner.run(exchange(client, post(server.base()))).status_line, "432");
}

TEST(NetClient, TransportFailuresAreTexts) {
  CoroRunner runner;
  Client client;
  // A port that was just free: nothing listens there.
  std::uint16_t closed_port;
  {
    asio::io_context context;
    asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(closed_port);
  const std::string refused_url = origin + "/v1";
  // The texts name scheme, host and port only: a path, query or user part
  // may hold a key.
  struct Case {
    std::string url, error;
    Error::Kind kind;
  };
  const std::vector<Case> cases = {
      {refused_url, "error sending request for url (" + origin + "): Connection refused", Error::Kind::refused},
      {"http://user:pw-secret@127.0.0.1:" + std::to_string(closed_port) + "/bot123:tok-secret/getMe?key=q-secret",
       "error sending request for url (" + origin + "): Connection refused", Error::Kind::refused},
      {"ftp://127.0.0.1/x-secret", "error sending request for url (ftp://127.0.0.1): unsupported URL scheme",
       Error::Kind::invalid},
      {" http://127.0.0.1/x-secret", "error sending request: invalid URL", Error::Kind::invalid},
  };
  for (const auto& [url, error, kind] : cases) {
    auto outcome = runner.run(exchange(client, post(url)));
    EXPECT_TRUE(outcome.error.starts_with(error)) << outcome.error;
    EXPECT_EQ(outcome.kind, kind) << outcome.error;
    EXPECT_EQ(outcome.error.find("secret"), std::string::npos) << outcome.error;
  }

  // A line break in a header value is refused before anything is sent, and
  // the value (a key, say) stays out of the text.
  auto smuggled = post(refused_url);
  smuggled.headers.emplace_back("Authorization", "Bearer sk-1\r\nX-Injected: 1");
  auto outcome = runner.run(exchange(client, smuggled));
  EXPECT_EQ(outcome.error, "error sending request for url (" + origin + "): invalid header value for Authorization");
}

TEST(NetClient, TimeLimitCoversTheStreamedBody) {
  CoroRunner runner;
  FakeServer server;
  Client client;
  FakeReply stalls;
  stalls.pieces = {"partial"};
  stalls.hang = true;
  server.script(stalls);
  auto request = post(server.base());
  request.time_limit = 300ms;
  auto outcome = runner.run(exchange(client, request));
  EXPECT_EQ(outcome.status, 200u);
  EXPECT_EQ(joined(outcome.chunks), "partial");
  EXPECT_EQ(outcome.error, "error reading the response body: operation timed out");
  EXPECT_EQ(outcome.kind, Error::Kind::timeout);
  EXPECT_TRUE(server.wait_for_hangups(1)) << "the client closes the connection";
}

TEST(NetClient, HttpsVerifiesTheCertificateAndTheHostName) {
  CoroRunner runner;
  auto identity = test::make_self_signed("localhost");
  FakeServer server(identity);
  const std::string by_name = "https://localhost:" + std::to_string(server.port()) + "/v1";
  const std::string by_address = "https://127.0.0.1:" + std::to_string(server.port()) + "/v1";

  Client system_store_only;
  auto untrusted = runner.run(exchange(system_store_only, post(by_name)));
  EXPECT_NE(untrusted.error.find("certificate verify failed"), std::string::npos) << untrusted.error;

  Client trusting(std::string(default_user_agent), identity.certificate_pem);
  auto wrong_name = runner.run(exchange(trusting, post(by_address)));
  EXPECT_NE(wrong_name.error.find("certificate verify failed"), std::string::npos) << wrong_name.error;

  FakeReply reply;
  reply.pieces = {"secure"};
  server.script(reply);
  auto trusted = runner.run(exchange(trusting, post(by_name)));
  EXPECT_EQ(trusted.error, "");
  EXPECT_EQ(joined(trusted.chunks), "secure");
  EXPECT_EQ(server.server_names(), std::vector<std::string>{"localhost"});
}

}  // namespace
}  // namespace qm::net
