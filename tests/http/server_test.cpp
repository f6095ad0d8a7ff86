// The server core against a router of its own: rejections, HEAD, own-origin
// checks, event streams, hostile clients and cancellation on hang-up.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>
#include <thread>

#include "http/server.hpp"
#include "http/typed.hpp"
#include "support/http_client.hpp"

namespace qm::http {
namespace {

namespace asio = boost::asio;
using test::HttpClient;
using namespace std::chrono_literals;

// Body of the notes route. from_json demands an object with a string title; body is optional. A
// null body reads as absent and is echoed back as null, and any other field is ignored.
struct NoteBody {
  std::string title;
  std::optional<std::string> body;
  static NoteBody from_json(const boost::json::value& value) {
    const auto& object = expect_object(value);
    return {required_string(object, "title"), optional_string(object, "body")};
  }
};

struct PathQuery {
  std::string path;
  // A missing path parameter, or one that cannot be percent-decoded, gets 400 before the handler
  // runs.
  static PathQuery from_query(const Query& query) { return {required_param(query, "path")}; }
};

// Set on an io_context thread and read on the test thread, so it has to be atomic.
std::atomic<bool> slow_handler_cancelled{false};

Router test_routes() {
  Router router;
  router.add(Method::get, "/", [](Request) -> asio::awaitable<Reply> { co_return text_reply(200, "home"); });
  // {id} is parsed as a signed 64-bit integer before the handler runs. "-42" and INT64_MAX pass;
  // "abc", "1.5" and a number beyond the range get 400.
  router.add(Method::del, "/api/notes/{id}", [](Request request) -> asio::awaitable<Reply> {
    co_return json_reply({{"deleted", *request.id}});
  });
  router.add(Method::post, "/api/chats/{id}/open", [](Request request) -> asio::awaitable<Reply> {
    co_return json_reply({{"opened", *request.id}});
  });
  add_json_route<NoteBody>(router, Method::post, "/api/notes", [](Request, NoteBody note) -> asio::awaitable<Reply> {
    co_return json_reply({{"title", note.title}, {"body", note.body ? boost::json::value(*note.body) : nullptr}});
  });
  add_query_route<PathQuery>(router, "/api/file", [](Request, PathQuery query) -> asio::awaitable<Reply> {
    co_return json_reply({{"path", query.path}});
  });
  // {*path} takes the rest of the target after "/preview/", percent-decoded, with any extra
  // slashes kept.
  router.add(Method::get, "/preview/{*path}",
             [](Request request) -> asio::awaitable<Reply> { co_return text_reply(200, request.rest); });
  router.add(Method::get, "/api/events", [](Request) -> asio::awaitable<Reply> {
    // The counter lives in a shared_ptr so it persists across calls of the producer. Each call
    // yields the next event; the fourth call returns nullopt, which ends the stream after n=1, 2,
    // 3.
    auto count = std::make_shared<int>(0);
    co_return event_stream_reply([count]() -> asio::awaitable<std::optional<std::string>> {
      if (*count == 3) co_return std::nullopt;
      co_return boost::json::serialize(boost::json::value{{"n", ++*count}});
    });
  });
  router.add(Method::get, "/api/slow", [](Request) -> asio::awaitable<Reply> {
    // Twenty seconds is far longer than any test waits, so the timer ends early only if the
    // handler is cancelled.
    asio::steady_timer timer(co_await asio::this_coro::executor, 20s);
    // as_tuple hands back the error instead of throwing, so a cancel shows up as
    // operation_aborted.
    auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted) slow_handler_cancelled = true;
    co_return text_reply(200, "late");
  });
  return router;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A one-second time limit; the hostile and slow clients below are dropped once it passes.
    server_ = std::make_unique<Server>(context_, test_routes(), 1s);
    // Port 0 lets the system pick a free port; listen returns either that port or an error text.
    auto port = server_->listen("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value()) << port.error();
    port_ = *port;
    server_->start();
    // Two threads run the context, so one stuck connection cannot keep other clients from being
    // served.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  void TearDown() override {
    // stop makes run() return in both threads before they are joined. Members are destroyed in
    // reverse order, so server_ goes next and context_ last.
    context_.stop();
    for (auto& thread : threads_) thread.join();
  }
  HttpClient client() const { return HttpClient(port_); }

  asio::io_context context_{2};
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};

TEST_F(ServerTest, RejectsRequestsBeforeTheHandlerRuns) {
  struct Case {
    std::string method, target, body;
    test::Headers headers;
    unsigned status;
    std::string body_start;
  };
  // 3 MiB is over the body limit, so the reply is 413 before any JSON is parsed.
  const std::string three_megabytes(3 * 1024 * 1024, ' ');
  // Each case gives the request and the status and message start expected. A wrong route gets 404,
  // a wrong method 405 and a wrong content type 415. An oversize body gets 413, bad JSON 400 and a
  // wrong shape 422. A bad id or query gets 400.
  const std::vector<Case> cases = {
      {"GET", "/nowhere", "", {}, 404, ""},
      {"GET", "/api/notes/", "", {}, 404, ""},
      {"PUT", "/api/notes", "{}", {}, 405, ""},
      {"POST",
       "/api/notes",
       R"({"title":"t"})",
       {{"Content-Type", ""}},
       415,
       "Expected request with `Content-Type: application/json`"},
      {"POST", "/api/notes", R"({"title":"t"})", {{"Content-Type", "text/plain"}}, 415, "Expected request"},
      {"POST", "/api/notes", "{" + three_megabytes + "}", {}, 413, "Failed to buffer the request body"},
      {"POST", "/api/notes", "{\"title\":", {}, 400, "Failed to parse the request body as JSON"},
      {"POST",
       "/api/notes",
       "",
       {{"Content-Type", "application/json"}},
       400,
       "Failed to parse the request body as JSON"},
      {"POST",
       "/api/notes",
       R"({"body":"b"})",
       {},
       422,
       "Failed to deserialize the JSON body into the target type: missing field `title`"},
      {"POST", "/api/notes", R"({"title":5})", {}, 422, "Failed to deserialize the JSON body into the target type"},
      {"POST", "/api/notes", "[]", {}, 422, "Failed to deserialize the JSON body into the target type"},
      {"DELETE", "/api/notes/abc", "", {}, 400, "Invalid URL: Cannot parse `abc`"},
      {"DELETE", "/api/notes/99999999999999999999", "", {}, 400, "Invalid URL: "},
      {"POST", "/api/chats/1.5/open", "", {}, 400, "Invalid URL: "},
      {"GET", "/api/file", "", {}, 400, "Failed to deserialize query string"},
      {"GET", "/api/file?path=%zz", "", {}, 400, "Failed to deserialize query string"},
  };
  for (const auto& c : cases) {
    auto response = client().send(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    // Only the start of each message is compared, so messages may go on with details.
    EXPECT_TRUE(response.body.starts_with(c.body_start)) << c.target << ": " << response.body;
  }
  auto too_large = client().send("POST", "/api/notes", "{" + three_megabytes + "}");
  // The over-limit message must also name the exceeded length limit.
  EXPECT_NE(too_large.body.find("length limit exceeded"), std::string::npos);
}

TEST_F(ServerTest, DecodesIdsPathsQueriesAndBodies) {
  EXPECT_EQ(client().send("DELETE", "/api/notes/-42").json().at("deleted"), -42);
  EXPECT_EQ(client().send("DELETE", "/api/notes/9223372036854775807").json().at("deleted"), INT64_MAX);
  EXPECT_EQ(client().send("POST", "/api/chats/7/open").json().at("opened"), 7);
  EXPECT_EQ(client().get("/preview/site/a%20b/index.html").body, "site/a b/index.html");
  // Only "/preview/" is stripped from the target. "/preview//site//x" yields "/site//x", with no
  // slashes collapsed.
  EXPECT_EQ(client().get("/preview//site//x").body, "/site//x");
  EXPECT_EQ(client().get("/api/file?path=src%2Fmain.rs&x=1").json().at("path"), "src/main.rs");
  // In the query, "+" decodes to a space, as %2F decodes to a slash.
  EXPECT_EQ(client().get("/api/file?path=a+b").json().at("path"), "a b");

  auto note = client().send("POST", "/api/notes", R"({"title":"T","body":null,"extra":[1,2]})",
                            {{"Content-Type", "application/json; charset=utf-8"}});
  EXPECT_EQ(note.status, 200u);
  EXPECT_EQ(note.header("content-type"), "application/json");
  EXPECT_EQ(note.json(), (boost::json::value{{"title", "T"}, {"body", nullptr}}));
}

TEST_F(ServerTest, HeadAnswersLikeGetWithoutBody) {
  auto get = client().get("/");
  auto head = client().send("HEAD", "/");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("content-type"), get.header("content-type"));
  EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
  EXPECT_TRUE(head.body.empty());
  // HEAD stands in only for GET; a route with only POST answers HEAD with 405.
  EXPECT_EQ(client().send("HEAD", "/api/notes").status, 405u);
}

TEST_F(ServerTest, AnswersOnlyItsOwnHostAndOrigin) {
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string target;
    test::Headers headers;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"/", {{"Host", "evil.example:" + std::to_string(port_)}}, 403},
      {"/", {{"Host", "127.0.0.1"}}, 403},
      {"/", {{"Host", own + ".evil.example"}}, 403},
      {"/", {{"Host", ""}}, 403},
      {"/", {{"Host", "localhost:" + std::to_string(port_)}}, 200},
      {"/", {{"Origin", "http://evil.example"}}, 200},
      {"/preview/x", {{"Origin", "null"}}, 200},
      {"/api/file?path=a", {{"Origin", "http://evil.example"}}, 403},
      {"/api/file?path=a", {{"Origin", "null"}}, 403},
      {"/api/file?path=a", {{"Origin", "http://" + own + ".evil.example"}}, 403},
      {"/api/file?path=a", {{"Origin", "https://" + own}}, 403},
      {"/api/file?path=a", {{"Origin", "http://" + own}}, 200},
      {"/api/file?path=a", {{"Origin", "http://localhost:" + std::to_string(port_)}}, 200},
      {"/api/file?path=a", {}, 200},
  };
  for (const auto& c : cases) EXPECT_EQ(client().get(c.target, c.headers).status, c.status) << c.target;
}

TEST_F(ServerTest, StreamsServerSentEvents) {
  auto response = client().get("/api/events");
  EXPECT_EQ(response.status, 200u);
  // Each event is framed as "data: <json>" followed by a blank line, in a chunked body marked
  // no-cache.
  EXPECT_EQ(response.header("content-type"), "text/event-stream");
  EXPECT_EQ(response.header("cache-control"), "no-cache");
  EXPECT_EQ(response.header("transfer-encoding"), "chunked");
  EXPECT_EQ(response.body, "data: {\"n\":1}\n\ndata: {\"n\":2}\n\ndata: {\"n\":3}\n\n");
}

TEST_F(ServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequests) {
  std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // Both requests go out in one write, and the second asks the server to close, which ends the
  // read. The first reply must still be the home page.
  auto response =
      client().raw("GET / HTTP/1.1\r\n" + host + "\r\nGET /nowhere HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, "home");
}

TEST_F(ServerTest, HostileClientsAreAnsweredOrDroppedWhileOthersAreServed) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    std::string bytes;
    std::string expected_start;
  };
  // Garbage and an unknown version get 400. A 20,000-byte target or header gets 431. A request
  // that stops partway, in the body (10 bytes promised, 4 sent) or in the request line, is closed
  // without a reply once the 1 s limit passes.
  const std::vector<Case> cases = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      {"GET / HTTP/9.9\r\n" + host + "\r\n", "HTTP/1.1 400"},
      {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 431"},
      {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'b') + "\r\n\r\n", "HTTP/1.1 431"},
      {"POST /api/notes HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"ti",
       "<closed>"},               // truncated body: dropped at the time limit
      {"GET / HTT", "<closed>"},  // stalls inside the request line
  };
  for (const auto& c : cases) {
    test::RawConnection connection(port_);
    connection.write(c.bytes);
    // Meanwhile the server keeps serving others.
    EXPECT_EQ(client().get("/").status, 200u);
    // Three seconds leaves room beyond the one-second limit.
    auto received = connection.read_until_closed(3s);
    EXPECT_TRUE(received.starts_with(c.expected_start)) << c.bytes.substr(0, 40) << " -> " << received.substr(0, 80);
    // Every case ends with the connection closed, whether it was answered or not.
    EXPECT_TRUE(received.ends_with("<closed>")) << c.bytes.substr(0, 40);
  }
}

TEST_F(ServerTest, SlowClientIsDroppedAtTheTimeLimit) {
  test::RawConnection connection(port_);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  bool dropped = false;
  // Sends one byte every 200 ms. The whole request, about 42 bytes, would take over 8 s, far past
  // the 1 s limit, so the server closes and a later write fails.
  for (std::size_t i = 0; i < request.size() && !dropped; ++i) {
    dropped = !connection.write(request.substr(i, 1));
    std::this_thread::sleep_for(200ms);
    // After four bytes, about 0.8 s in, another client must still be served.
    if (i == 3) {
      EXPECT_EQ(client().get("/").status, 200u);
    }
  }
  // Either a write failed, or the connection closes with no reply at all.
  EXPECT_TRUE(dropped || connection.read_until_closed(2s) == "<closed>");
}

TEST_F(ServerTest, HangingUpCancelsTheHandler) {
  slow_handler_cancelled = false;
  {
    test::RawConnection connection(port_);
    connection.write("GET /api/slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
    // 100 ms lets the request reach the handler; leaving the scope then closes the connection.
    std::this_thread::sleep_for(100ms);
  }
  // Polls for up to 100 × 20 ms = 2 s for the cancel to be seen.
  for (int i = 0; i < 100 && !slow_handler_cancelled; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(slow_handler_cancelled);
}

}  // namespace
}  // namespace qm::http
