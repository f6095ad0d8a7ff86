// The gateway client against a fake chat-completions server: what it sends,
// how it relays real stream shapes cut anywhere, its error texts, and a stop
// while the server is silent.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "model/gateway.hpp"
#include "net/hosts.hpp"
#include "support/fake_models.hpp"
#include "support/test_run.hpp"
#include "text/utf8.hpp"

namespace qm::model {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using jobs::TurnEvent;
using test::FakeReply;
using test::texts_of;

// Key names in insertion order, so tests check both which fields a body has and their order.
std::vector<std::string> keys_of(const json::value& value) {
  std::vector<std::string> keys;
  for (const auto& entry : value.as_object()) keys.emplace_back(entry.key());
  return keys;
}

// Joins Delta texts, so a stream split into any pieces compares against one string.
std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const auto& text : texts) all += text;
  return all;
}

// Fixture with a fake server, a client, a key and a two-message chat. stream runs gateway_stream
// to the end against any base address and sends its events to the given run. complete runs
// gateway_complete on the fake server.
class GatewayTest : public ::testing::Test {
 protected:
  Gateway at(const std::string& base) const { return Gateway{base, key}; }
  Result<ModelReply> stream(test::TestRun& run, const std::string& base, Mode mode = Mode::fast) {
    return runner.run(gateway_stream(client, at(base), mode, messages, {}, run.link()));
  }
  // Fails the test if the completion was cut at its token limit, then returns the text alone.
  Result<std::string> complete(const std::string& prompt) {
    auto completion = runner.run(gateway_complete(client, at(server.base()), Mode::fast, prompt));
    if (!completion) return std::unexpected(std::move(completion.error()));
    EXPECT_FALSE(completion->cut);
    return std::move(completion->text);
  }

  test::CoroRunner runner;
  test::FakeServer server;
  net::Client client;
  std::string key = "sk-gw-secret-1234";
  Messages messages =
      json::parse(R"([{"role":"system","content":"Be brief."},{"role":"user","content":"hi"}])").as_array();
};

// Both modes post to the same path. A base with three trailing slashes still yields
// "/v1/chat/completions" rather than extra slashes.
TEST_F(GatewayTest, PostsTheStreamingRequest) {
  for (Mode model : {Mode::fast, Mode::deep}) {
    server.script(test::sse_reply(test::gateway_sse({"ok"})));
    test::TestRun run;
    ASSERT_TRUE(stream(run, server.base() + "///", model));
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-gw-secret-1234");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("user-agent"), "quillmere-app/0.1");
  auto body = sent.json();
  // "tags" goes to the built-in gateway alone (see StepBodies).
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"model", "stream", "messages", "temperature", "max_tokens"}));
  // With no model chosen, the mode's own name is sent as the model. Fast asks for temperature 0.2
  // and 900 tokens; deep asks for 1400.
  EXPECT_EQ(body.at("model"), "fast");
  EXPECT_EQ(body.at("stream"), true);
  EXPECT_EQ(body.at("messages"), json::value(messages));
  EXPECT_DOUBLE_EQ(body.at("temperature").to_number<double>(), 0.2);
  EXPECT_EQ(body.at("max_tokens"), 900);
  EXPECT_EQ(requests[1].json().at("model"), "deep");
  EXPECT_EQ(requests[1].json().at("max_tokens"), 1400);
}

// An empty key still sends the authorization header rather than leaving it out.
TEST_F(GatewayTest, SendsTheHeaderWithAnEmptyKey) {
  key.clear();
  server.script(test::sse_reply(test::gateway_sse({"ok"})));
  test::TestRun run;
  ASSERT_TRUE(stream(run, server.base()));
  // The header goes out as "Bearer "; the receiving parser drops the blank.
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer");
}

// One stream body and what it must produce. Defaults let most cases leave out calls, error and
// cut.
struct StreamCase {
  std::string name;
  std::string body;
  std::string text;        // the reply text (or the error)
  std::string deltas;      // the Delta events, joined
  std::vector<std::string> calls = {};  // the lines of the Calling events
  bool error = false;
  bool cut = false;  // the server stopped at its token limit
};

// Every body is replayed at piece sizes 0, 1, 3, 7 and 64. An event, a line end or a multi-byte
// character split across reads must give the same reply and events.
TEST_F(GatewayTest, RelaysRealStreamShapesCutAnywhere) {
  // The text of the local-server case: a JSON call followed by prose. The reply text keeps all of
  // it, while the Delta events carry only the prose after the call.
  const std::string call =
      "{\"name\":\"write_file\",\"arguments\":{\"path\":\"index.html\",\"content\":\"<h1>Caf\xC3\xA9 \xE2\x80\x94 "
      "menu</h1>\\n\"}} Wrote the caf\xC3\xA9 page.";
  const std::vector<StreamCase> cases = {
      {"chat-basic.sse", test::fixture("chat-basic.sse"), "The index page loads styles.css first.",
       "The index page loads styles.css first."},
      {"chat-crlf-comments.sse", test::fixture("chat-crlf-comments.sse"), "Sure, I will add the footer.",
       "Sure, I will add the footer."},
      {"chat-usage-tail.sse", test::fixture("chat-usage-tail.sse"), "Done.", "Done."},
      {"chat-length-cut.sse", test::fixture("chat-length-cut.sse"),
       "Here is the start of a long answer that the server cut",
       "Here is the start of a long answer that the server cut", {}, false, true},
      // "[DONE]" does not end the stream; only the end of the body does.
      {"chat-done-then-more.sse", test::fixture("chat-done-then-more.sse"), "First part. Second part.",
       "First part. Second part."},
      // A JSON call never reaches the answer text: it is named by its work line instead.
      {"chat-local-server.sse", test::fixture("chat-local-server.sse"), call, " Wrote the caf\xC3\xA9 page.",
       {"Writing a file…", "Writing index.html…"}},
      {"blanks then a brace", test::gateway_sse({"  {\"name\":", "\"edit\"}", " done"}), "  {\"name\":\"edit\"} done",
       "   done", {"Editing a file…"}},
      // An error object in the stream is its message; one without a message is its JSON.
      {"chat-error-midstream.sse", test::fixture("chat-error-midstream.sse"), "upstream model overloaded", "Looking at",
       {}, true},
      {"chat-error-key.sse", test::fixture("chat-error-key.sse"), "Incorrect API key provided.", "", {}, true},
      {"an error as a string", "data: {\"error\":\"rate limited\"}\n\n", "rate limited", "", {}, true},
      {"an error without a message", "data: {\"error\":{\"code\":503}}\n\n", R"({"code":503})", "", {}, true},
  };
  for (const auto& c : cases) {
    for (std::size_t piece_size : {0, 1, 3, 7, 64}) {
      SCOPED_TRACE(c.name + " in pieces of " + std::to_string(piece_size));
      server.script(test::sse_reply(c.body, piece_size));
      test::TestRun run;
      auto reply = stream(run, server.base());
      auto jobs = jobs::list_jobs(run.registry());
      auto events = run.events(runner);
      // Each stream sends exactly one Status event, "Writing…", and the job list shows the same
      // status.
      auto statuses = texts_of<TurnEvent::Status>(events);
      ASSERT_FALSE(statuses.empty());
      EXPECT_EQ(statuses.front(), "Writing…");
      EXPECT_EQ(jobs.at(0).at("status"), "Writing…");
      EXPECT_EQ(statuses.size(), 1u);
      // Calling events give a general work line, then one naming the file when the call has a
      // path.
      std::vector<std::string> lines;
      for (const auto& event : events)
        if (const auto* calling = std::get_if<TurnEvent::Calling>(&event.value)) lines.push_back(calling->text);
      EXPECT_EQ(lines, c.calls);
      EXPECT_EQ(joined(texts_of<TurnEvent::Delta>(events)), c.deltas);
      // For an error only its text is checked, since the events were checked above.
      if (c.error) {
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text, c.text);
        continue;
      }
      ASSERT_TRUE(reply) << reply.error().text;
      EXPECT_EQ(reply->text, c.text);
      // streamed is true only when some Delta text was sent. cut follows the server's own stop at
      // its limit.
      EXPECT_EQ(reply->streamed, !c.deltas.empty());
      EXPECT_FALSE(reply->stopped);
      EXPECT_EQ(reply->cut, c.cut);
    }
  }
}

// Three bodies end as the empty-reply error: one with only role deltas, an empty delta, empty
// choices and [DONE]; one with only white space; and an empty body.
TEST_F(GatewayTest, AReplyOfNothingButWhiteSpaceIsAnError) {
  const std::string no_content =
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\"}}]}\n\n"
      "data: {\"choices\":[{\"index\":0,\"delta\":{}}]}\n\ndata: {\"choices\":[]}\n\ndata: [DONE]\n\n";
  for (const auto& body : {no_content, test::gateway_sse({" ", "\n\t"}), std::string()}) {
    server.script(test::sse_reply(body));
    test::TestRun run;
    auto reply = stream(run, server.base());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text, "the model returned an empty reply");
  }
}

// The 500 body repeats a phrase with multi-byte characters until it holds 400 characters. The
// error keeps 300 characters, not bytes, so no character is split.
TEST_F(GatewayTest, AFailedStatusGivesTheFirst300CharactersOfTheBody) {
  std::string body;
  while (text::char_count(body) < 400) body += "d\xC3\xA9j\xC3\xA0 vu ";
  server.script(test::text_reply(500, body, "text/plain"));
  // The key inside this error body comes back as "[redacted]".
  server.script(test::text_reply(401, R"({"error":"bad key sk-gw-secret-1234"})"));
  test::TestRun run;
  auto failed = stream(run, server.base());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text,
            "gateway returned 500 Internal Server Error: " + std::string(text::take_chars(body, 300)));
  auto unauthorized = stream(run, server.base());
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error().text, R"(gateway returned 401 Unauthorized: {"error":"bad key [redacted]"})");
  // Neither failed call sent a Status event.
  EXPECT_TRUE(texts_of<TurnEvent::Status>(run.events(runner)).empty()) << "no Writing… before a good status";

  // A placeholder key of a local server is too short to be a secret.
  key = "x";
  // With a one-character key, nothing in the body is redacted.
  server.script(test::text_reply(400, R"({"error":"max_tokens exceeds the context"})"));
  test::TestRun placeholder;
  auto refused = stream(placeholder, server.base());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, R"(gateway returned 400 Bad Request: {"error":"max_tokens exceeds the context"})");
}

// A server made and destroyed inside the block leaves an address nobody answers at. The failure
// carries the client's own text and never the key.
TEST_F(GatewayTest, TransportFailureIsTheClientsText) {
  std::string base;
  {
    test::FakeServer gone;
    base = gone.base();
  }
  test::TestRun run;
  auto reply = stream(run, base);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text.find("error sending request"), std::string::npos) << reply.error().text;
  EXPECT_EQ(reply.error().text.find(key), std::string::npos);
}

// The server sends its header and then nothing: the stop must end the call
// without waiting for a chunk, with no error and the stopped flag set.
TEST_F(GatewayTest, StopDuringASilentStreamEndsTheCallAtOnce) {
  // hang makes the fake server send its header and then stay open without a body.
  FakeReply silent;
  silent.hang = true;
  server.script(silent);
  test::TestRun run;
  auto call = runner.spawn(gateway_stream(client, at(server.base()), Mode::fast, messages, {}, run.link()));
  // The first event is Waiting with a limit of 120, then the Writing… status once the header has
  // come. Only after both is the stop sent.
  auto waiting = run.next_event(runner);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(std::get<TurnEvent::Waiting>(waiting->value).limit, 120);
  auto writing = run.next_event(runner);
  ASSERT_TRUE(writing);
  EXPECT_EQ(std::get<TurnEvent::Status>(writing->value).text, "Writing…");
  run.stop().stop();
  // The ten-second bound turns a call that never ends into a failed assertion instead of a stuck
  // test.
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready) << "the stop did not end the call";
  auto reply = call.get();
  ASSERT_TRUE(reply) << reply.error().text;
  // A stop is not an error: the reply succeeds with stopped set and no text, and the server sees
  // the connection closed.
  EXPECT_TRUE(reply->stopped);
  EXPECT_EQ(reply->text, "");
  EXPECT_TRUE(server.wait_for_hangups(1)) << "the connection is closed";
}

// The server takes the request and sends nothing, not even its header (a
// local server still loading its model): a stop cancels the request at once.
TEST_F(GatewayTest, StopWhileTheServerSendsNothingCancelsTheRequestAtOnce) {
  // silent makes the fake server send nothing at all, not even a header.
  FakeReply silent;
  silent.silent = true;
  server.script(silent);
  test::TestRun run;
  auto call = runner.spawn(gateway_stream(client, at(server.base()), Mode::fast, messages, {}, run.link()));
  // Waiting for the request first makes the stop land while the client awaits a header, not before
  // it connects.
  ASSERT_TRUE(server.wait_for_requests(1));
  auto started = std::chrono::steady_clock::now();
  run.stop().stop();
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready) << "the stop did not end the call";
  // Under 1.5 seconds shows that the stop cancelled the wait itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  auto reply = call.get();
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_TRUE(reply->stopped);
  EXPECT_TRUE(server.wait_for_hangups(1)) << "the connection is closed";
  auto events = run.events(runner);
  // Only the Waiting event was sent: without a header there is no Writing… status.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TurnEvent::Waiting>(events[0].value));
}

// No byte of an answer within the limit ends the call with a sentence that
// says so, whether the server sent nothing or only its header.
TEST_F(GatewayTest, TheFirstByteHasItsOwnTimeLimit) {
  // A silent server and a header-only one both run into the first-byte limit, set here to one
  // second.
  FakeReply silent;
  silent.silent = true;
  FakeReply header_only;
  header_only.hang = true;
  for (const auto& reply : {silent, header_only}) {
    server.script(reply);
    test::TestRun run;
    run.set_first_byte_limit(1s);
    auto failed = stream(run, server.base());
    ASSERT_FALSE(failed);
    // The failure is of kind unreachable. shown() gives a sentence naming the limit and the
    // setting that raises it.
    EXPECT_EQ(failed.error().kind, Error::Kind::unreachable);
    EXPECT_EQ(failed.error().shown(),
              "The model server sent nothing for 1 second. It may still be loading the model: try again, or let it "
              "take longer in the settings (Model server).");
  }
  // Both timed-out connections are closed.
  EXPECT_TRUE(server.wait_for_hangups(2)) << "both connections are closed";
}

// A stop requested before the call gives a stopped, empty reply, and the scripted text is not
// taken.
TEST_F(GatewayTest, AStopSetBeforeTheStreamTakesNothing) {
  server.script(test::sse_reply(test::gateway_sse({"never read"})));
  test::TestRun run;
  run.stop().stop();
  auto reply = stream(run, server.base());
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_TRUE(reply->stopped);
  EXPECT_EQ(reply->text, "");
}

// The one-shot request is not streamed and sends the prompt as a single user message with
// temperature 0.1 and 180 tokens. The reply comes back with surrounding white space trimmed.
TEST_F(GatewayTest, CompletePostsTheOneShotRequestAndTrimsTheReply) {
  server.script(test::text_reply(200, R"({"choices":[{"message":{"role":"assistant","content":"  let x = 1;\n"}}]})"));
  auto text = complete("finish this");
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(*text, "let x = 1;");
  auto body = server.requests().at(0).json();
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"model", "stream", "messages", "temperature", "max_tokens"}));
  EXPECT_EQ(body.at("stream"), false);
  EXPECT_EQ(body.at("messages"), json::parse(R"([{"role":"user","content":"finish this"}])"));
  EXPECT_DOUBLE_EQ(body.at("temperature").to_number<double>(), 0.1);
  EXPECT_EQ(body.at("max_tokens"), 180);
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer " + key);

  // A reasoning model's thinking is left out of the completion.
  server.script(
      test::text_reply(200, R"({"choices":[{"message":{"content":"<think>x is a counter</think>\n\nlet x = 0;"}}]})"));
  EXPECT_EQ(complete("finish this").value_or("failed"), "let x = 0;");

  // A reply the server stopped at the token cap says so; the cap is the caller's.
  server.script(
      test::text_reply(200, R"({"choices":[{"message":{"content":"fn main() {"},"finish_reason":"length"}]})"));
  // The fifth argument sets max_tokens, and a finish_reason of "length" sets cut.
  auto cut = runner.run(gateway_complete(client, at(server.base()), Mode::fast, "rewrite", 1234));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->cut);
  EXPECT_EQ(server.requests().back().json().at("max_tokens"), 1234);
}

// A failed status keeps the first 200 characters of the body here. Blank, null, missing or
// think-only content is the empty-reply error.
TEST_F(GatewayTest, CompleteFailures) {
  const std::string long_body(250, 'x');
  const std::vector<std::pair<FakeReply, std::string>> cases = {
      {test::text_reply(503, long_body, "text/plain"),
       "gateway returned 503 Service Unavailable: " + long_body.substr(0, 200)},
      {test::text_reply(200, R"({"choices":[{"message":{"content":" \n "}}]})"), "the model returned an empty reply"},
      {test::text_reply(200, R"({"choices":[{"message":{"content":null}}]})"), "the model returned an empty reply"},
      {test::text_reply(200, R"({"choices":[]})"), "the model returned an empty reply"},
      {test::text_reply(200, R"({"choices":[{"message":{"content":"<think>nothing to add</think>"}}]})"),
       "the model returned an empty reply"},
  };
  for (const auto& [reply, error] : cases) {
    server.script(reply);
    auto text = complete("p");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text, error);
  }
  // A 200 reply that is not JSON fails with the parser's own text, not a status sentence.
  server.script(test::text_reply(200, "<html>busy</html>", "text/html"));
  auto not_json = complete("p");
  ASSERT_FALSE(not_json);
  EXPECT_NE(not_json.error().text, "");
  EXPECT_EQ(not_json.error().text.find("gateway returned"), std::string::npos) << "the parser's own text";
}

// The models and token caps the user chose, and an address that already
// ends in "/v1", reach the server as they should.
TEST_F(GatewayTest, SendsTheChosenModelsToTheServersOwnPaths) {
  // An address already ending in "/v1/" gets no second "/v1" in the request path.
  Gateway gateway = at(server.base() + "/v1/");
  gateway.fast_model = "qwen2.5-coder:7b";
  gateway.deep_model = "deepseek-r1:14b";
  gateway.fast_max_tokens = 4096;
  gateway.deep_max_tokens = 8192;
  // The chosen model names and token caps replace the mode defaults in streams. The completion
  // uses the fast model but keeps its own cap of 180.
  for (Mode mode : {Mode::fast, Mode::deep}) {
    server.script(test::sse_reply(test::gateway_sse({"ok"})));
    test::TestRun run;
    ASSERT_TRUE(runner.run(gateway_stream(client, gateway, mode, messages, {}, run.link())));
  }
  server.script(test::text_reply(200, R"({"choices":[{"message":{"content":"x"}}]})"));
  ASSERT_TRUE(runner.run(gateway_complete(client, gateway, Mode::fast, "p")));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_EQ(request.target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].json().at("model"), "qwen2.5-coder:7b");
  EXPECT_EQ(requests[0].json().at("max_tokens"), 4096);
  EXPECT_EQ(requests[1].json().at("model"), "deepseek-r1:14b");
  EXPECT_EQ(requests[1].json().at("max_tokens"), 8192);
  EXPECT_EQ(requests[2].json().at("model"), "qwen2.5-coder:7b");
  EXPECT_EQ(requests[2].json().at("max_tokens"), 180) << "completion keeps its own short cap";
}

// endpoint_url drops trailing slashes and adds "/v1" unless the path already ends in the whole
// component "v1", so "/v10" still gets it.
TEST(GatewayAddresses, EndpointsLoopbackAndBuiltIn) {
  const std::vector<std::pair<std::string, std::string>> urls = {
      {"http://127.0.0.1:11434", "http://127.0.0.1:11434/v1/models"},
      {"http://127.0.0.1:1234/v1", "http://127.0.0.1:1234/v1/models"},
      {"http://127.0.0.1:1234/v1//", "http://127.0.0.1:1234/v1/models"},
      {"https://router.example/api/v1", "https://router.example/api/v1/models"},
      {"https://host.example/v10", "https://host.example/v10/v1/models"},
  };
  for (const auto& [base, url] : urls) EXPECT_EQ(endpoint_url(base, "/models"), url) << base;

  // Loopback covers any 127.x.x.x address, localhost in any case, and [::1], with surrounding
  // spaces ignored. A name that only begins with localhost, another IPv6 address, a private
  // address, or text that is not a URL is not loopback.
  for (auto base : {"http://127.0.0.1:11434", "http://127.9.9.9/v1", "http://localhost:8080", "http://LOCALHOST",
                    "http://[::1]:8000/v1", " http://127.0.0.1:1234/v1 "})
    EXPECT_TRUE(is_loopback(base)) << base;
  for (auto base : {"http://128.0.0.1", "http://localhost.example.com", "http://[::2]", "http://10.0.0.1:11434",
                    "https://models-gateway.quillmere.dev", "not a url", ""})
    EXPECT_FALSE(is_loopback(base)) << base;

  // Both the current and the former default gateway count as built in, a trailing slash ignored.
  EXPECT_TRUE(is_built_in(net::default_gateway));
  EXPECT_TRUE(is_built_in(std::string(net::former_default_gateway) + "/"));
  EXPECT_FALSE(is_built_in("http://127.0.0.1:11434"));
}

// step_body puts "tags" with "desktop" after "stream" only for a built-in gateway address.
// Loopback and hosted addresses get no tags.
TEST(GatewayAddresses, StepBodiesCarryTagsForTheBuiltInGatewayAlone) {
  Messages list = json::parse(R"([{"role":"user","content":"hi"}])").as_array();
  auto built_in = step_body(Gateway{std::string(net::default_gateway), ""}, Mode::deep, list);
  EXPECT_EQ(keys_of(built_in),
            (std::vector<std::string>{"model", "stream", "tags", "messages", "temperature", "max_tokens"}));
  EXPECT_EQ(built_in.at("tags"), json::parse(R"(["desktop"])"));
  EXPECT_EQ(built_in.at("model"), "deep");
  EXPECT_EQ(built_in.at("max_tokens"), 1400);
  auto former = step_body(Gateway{std::string(net::former_default_gateway), ""}, Mode::fast, list);
  EXPECT_TRUE(former.contains("tags"));
  for (auto base : {"http://127.0.0.1:11434", "https://api.hosted.example/v1"})
    EXPECT_FALSE(step_body(Gateway{base, "k"}, Mode::fast, list).contains("tags")) << base;
}

// explained adds a fix for a cause the settings can change. For nothing listening at a preset's
// address, it names that address without the base's trailing slash. For a missing model, it names
// the model chosen for the mode.
TEST(GatewayAddresses, FixesAreNamedForTheCausesTheSettingsCanFix) {
  Gateway local{"http://127.0.0.1:11434/", ""};
  local.deep_model = "deepseek-r1:14b";
  auto nothing =
      Error{Error::Kind::unreachable, "error sending request for url (http://127.0.0.1:11434): Connection refused",
            Error::Cause::nothing_listens};
  EXPECT_EQ(explained(nothing, local, Mode::fast).shown(),
            "Nothing answers at http://127.0.0.1:11434. Start your local model server there, or choose another model "
            "server in the settings.");
  // Off a preset's address there is no program to name: today's words stay.
  EXPECT_EQ(explained(nothing, Gateway{"http://127.0.0.1:9999", ""}, Mode::fast).fix, "");
  auto missing = Error{Error::Kind::refused, "gateway returned 404 Not Found: {}", Error::Cause::no_such_model};
  EXPECT_EQ(explained(missing, local, Mode::deep).shown(),
            "The model server has no model named \"deepseek-r1:14b\". Choose another model for Deep in the settings "
            "(Model server).");
  // An error with no cause is shown as its own text.
  auto other = Error{Error::Kind::refused, "gateway returned 500 Internal Server Error: boom"};
  EXPECT_EQ(explained(other, local, Mode::fast).shown(), other.text);
}

}  // namespace
}  // namespace qm::model
