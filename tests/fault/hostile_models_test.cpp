// A model server that answers with too much: a huge error body, a stream
// without end, a line without end, a megabyte of "{". Each chat turn ends with
// a sentence that says what happened, the server answers other requests
// meanwhile, and its memory stays near its idle level throughout.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>
#include <iostream>

#include "core/app_state.hpp"
#include "store/store.hpp"
#include "support/app_process.hpp"
#include "support/chat_events.hpp"
#include "support/database.hpp"
#include "support/fake_models.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace qm::test {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// The address sanitizer's quarantine keeps freed memory resident: there the
// replies are still bounded and answered, but memory is not measured.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

constexpr long memory_margin_kib = 20 * 1024;

// Pieces of `piece` until `total` bytes have gone (0: without end).
std::function<std::optional<std::string>()> repeat(std::string piece, std::size_t total = 0) {
  return [piece = std::move(piece), total, sent = std::size_t{0}]() mutable -> std::optional<std::string> {
    if (total != 0 && sent >= total) return std::nullopt;
    sent += piece.size();
    return piece;
  };
}

struct Hostile {
  std::string name;
  FakeReply reply;
  std::string said;  // what the chat's answer must contain
};

std::vector<Hostile> hostile_replies() {
  FakeReply error_body;
  error_body.status = 500;
  error_body.content_type = "application/json";
  error_body.pieces = {R"({"error":{"message":"overloaded )"};
  error_body.generate = repeat(std::string(64 * 1024, 'x'), 50 << 20);

  FakeReply endless;
  endless.generate = repeat(gateway_event(std::string(1000, 'a')));

  FakeReply endless_line;
  endless_line.pieces = {R"(data: {"choices":[{"delta":{"content":")"};
  endless_line.generate = repeat(std::string(64 * 1024, 'b'));

  std::vector<std::string> braces(1000, std::string(1000, '{'));
  return {
      {"a 50 MB error body", error_body, "returned 500 Internal Server Error: {\"error\":{\"message\":\"overloaded x"},
      {"a stream without end", endless, "The model server sent a reply longer than 2000000 bytes"},
      {"a line without end", endless_line, "The model server sent an event line longer than 1 MB"},
      {"a megabyte of unmatched braces", sse_reply(gateway_sse(braces), 16 * 1024), ""},
  };
}

TEST(HostileModels, RepliesAreBoundedAndOthersAreServedMeanwhile) {
  FakeServer gateway;
  TempHome home;
  preset_settings(home.path(), {{"gateway", gateway.base()}, {"token", "gateway-key"}});
  AppProcess app(home.path());
  auto client = app.client();

  // A plain turn first, so that everything made once is made before the baseline.
  gateway.script(sse_reply(gateway_sse({"Hello."})));
  auto warm = client.post_json("/api/chat", {{"message", "hi"}});
  ASSERT_NE(warm.body.find(R"({"type":"done"})"), std::string::npos) << warm.body;
  const long idle = app.resident_kib();
  app.reset_peak();

  for (auto& hostile : hostile_replies()) {
    SCOPED_TRACE(hostile.name);
    gateway.script(std::move(hostile.reply));
    auto turn = std::async(std::launch::async, [&] { return client.post_json("/api/chat", {{"message", "go"}}); });
    int answered = 0;
    do {
      auto other = client.get("/api/notes");
      EXPECT_EQ(other.status, 200u);
      ++answered;
    } while (turn.wait_for(50ms) != std::future_status::ready);
    auto reply = turn.get();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_NE(reply.body.find(R"({"type":"done"})"), std::string::npos) << reply.body.substr(0, 300);
    if (!hostile.said.empty()) {
      auto text = json::serialize(json::value(hostile.said));
      EXPECT_NE(reply.body.find(text.substr(1, text.size() - 2)), std::string::npos)
          << reply.body.substr(reply.body.size() - std::min<std::size_t>(reply.body.size(), 600));
    }
    std::cout << hostile.name << ": " << answered << " other requests answered during the turn, peak "
              << app.peak_resident_kib() / 1024 << " MB against " << idle / 1024 << " MB idle\n";
  }
  if (!sanitized) {
    EXPECT_LE(app.peak_resident_kib(), idle + memory_margin_kib);
  }
}

// Tool-call fragments that carry no bytes, each opening a call at a new
// index: the reply is cut at the byte cap all the same, no call of it is
// carried out, and the server answers other requests meanwhile. A reply of
// 40 calls to tools that were never offered opens at most 16 of them, and
// none is shown as an activity.
TEST(HostileModels, EmptyCallFragmentsAreCountedAndCapped) {
  FakeServer gateway;
  TestApp app;
  for (auto [key, value] : {std::pair<std::string, std::string>{"gateway", gateway.base()},
                            {"token", "gateway-key"},
                            {"tool_format", "native"}})
    ASSERT_TRUE(store::set_setting(app.state().pool, key, value));
  auto client = app.client();

  auto fragment = [](std::size_t index, const std::string& rest) {
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":" + std::to_string(index) + rest +
           "}]}}]}\n\n";
  };
  FakeReply empty_fragments;
  empty_fragments.generate = [&fragment, n = std::size_t{0}]() mutable -> std::optional<std::string> {
    if (n == 120'000) return n++, std::string("data: [DONE]\n\n");
    if (n > 120'000) return std::nullopt;
    std::string batch;
    for (std::size_t end = n + 100; n < end; ++n) batch += fragment(n, "");
    return batch;
  };
  gateway.script(std::move(empty_fragments));
  auto turn = std::async(std::launch::async, [&] { return client.post_json("/api/chat", {{"message", "go"}}); });
  int answered = 0;
  do {
    EXPECT_EQ(client.get("/api/tree").status, 200u);
    ++answered;
  } while (turn.wait_for(50ms) != std::future_status::ready);
  auto body = turn.get().body;
  auto events = parse_events(body);
  EXPECT_TRUE(of_type(events, "activity").empty());
  EXPECT_NE(body.find("The model server sent a reply longer than 2000000 bytes"), std::string::npos)
      << body.substr(0, 600);
  EXPECT_LE(events.size(), 20u);
  std::cout << "120,000 empty call fragments: " << answered << " other requests answered, " << events.size()
            << " events\n";

  // 40 calls, each to a tool of the given name.
  auto calls = [&fragment](const std::string& name, bool numbered) {
    std::string stream;
    for (std::size_t n = 0; n < 40; ++n)
      stream += fragment(n, ",\"id\":\"c" + std::to_string(n) + "\",\"function\":{\"name\":\"" + name +
                                (numbered ? std::to_string(n) : "") + "\",\"arguments\":\"{}\"}");
    return sse_reply(stream + "data: [DONE]\n\n");
  };
  gateway.script(calls("nonesuch_", true));
  events = parse_events(client.post_json("/api/chat", {{"message", "go"}}).body);
  EXPECT_TRUE(of_type(events, "activity").empty()) << "tools that were never offered";
  EXPECT_FALSE(of_type(events, "done").empty());

  // Calls of a tool that was offered go on to the next step: 16 of them.
  gateway.script(calls("list_dir", false));
  gateway.script(sse_reply(gateway_sse({"Done."})));
  events = parse_events(client.post_json("/api/chat", {{"message", "go"}}).body);
  EXPECT_LE(of_type(events, "activity").size(), 16u);
  EXPECT_FALSE(of_type(events, "done").empty());
  auto sent = gateway.requests().back().json().at("messages").as_array();
  std::size_t answers = 0, listed = 0;
  for (const auto& message : sent) {
    if (message.at("role") == "tool") ++answers;
    if (const auto* listed_calls = message.as_object().if_contains("tool_calls"))
      listed = listed_calls->as_array().size();
  }
  EXPECT_EQ(listed, 16u);
  EXPECT_EQ(answers, 16u);
}

// A model server that takes the request and never answers, not even with its
// header. Stop ends the turn at once, through the route the page uses; and
// with nobody stopping, the first-byte limit of the settings ends it with a
// sentence that says what happened.
TEST(HostileModels, ASilentServerHoldsNeitherAStopNorTheTurn) {
  FakeServer gateway;
  TestApp app;
  for (auto [key, value] : {std::pair<std::string, std::string>{"gateway", gateway.base()}, {"token", "gateway-key"}})
    ASSERT_TRUE(store::set_setting(app.state().pool, key, value));
  auto client = app.client();

  FakeReply silent;
  silent.silent = true;
  gateway.script(silent);
  auto turn = std::async(std::launch::async, [&] { return client.post_json("/api/chat", {{"message", "go"}}); });
  ASSERT_TRUE(gateway.wait_for_requests(1));
  auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(client.send("POST", "/api/stop").status, 200u);
  ASSERT_EQ(turn.wait_for(10s), std::future_status::ready) << "the stop did not end the turn";
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1500ms);
  auto events = parse_events(turn.get().body);
  ASSERT_FALSE(of_type(events, "waiting").empty());
  EXPECT_EQ(of_type(events, "waiting").at(0).at("limit"), 120);
  EXPECT_EQ(of_type(events, "delta").back().at("text"), "Stopped.");
  EXPECT_FALSE(of_type(events, "done").empty());
  EXPECT_TRUE(gateway.wait_for_hangups(1)) << "the request was cancelled";

  auto saved = client.post_json("/api/settings", {{"first_byte_seconds", "1"}});
  ASSERT_EQ(saved.status, 200u) << saved.body;
  EXPECT_EQ(saved.json().at("first_byte_seconds"), 1);
  gateway.script(silent);
  events = parse_events(client.post_json("/api/chat", {{"message", "go"}}).body);
  EXPECT_EQ(of_type(events, "waiting").at(0).at("limit"), 1);
  EXPECT_EQ(of_type(events, "error").at(0).at("text"),
            "The model server sent nothing for 1 second. It may still be loading the model: try again, or let it "
            "take longer in the settings (Model server).");
  EXPECT_TRUE(gateway.wait_for_hangups(2));
}

}  // namespace
}  // namespace qm::test
