// The pieces of the model clients that need no server: cutting data lines
// out of received bytes and the gateway key rule.
#include <gtest/gtest.h>

#include "model/gateway.hpp"
#include "net/hosts.hpp"
#include "support/fake_models.hpp"
#include "support/test_run.hpp"

namespace qm::model {
namespace {

using jobs::TurnEvent;
using test::texts_of;

// Feeds `body` in pieces of `size` bytes and collects every payload.
std::vector<std::string> payloads_of(std::string_view body, std::size_t size) {
  std::string buffer;
  std::vector<std::string> payloads;
  for (const auto& piece : test::cut_pieces(body, size)) {
    buffer += piece;
    for (auto& payload : take_sse_payloads(buffer)) payloads.push_back(std::move(payload));
  }
  return payloads;
}

TEST(SsePayloads, DataLinesOnlyWhateverTheCuts) {
  const std::string body =
      ": keep-alive\r\n\r\nid: 7\r\nevent: delta\r\ndata:{\"t\":\"caf\xC3\xA9 \xE2\x80\x94 ok\"}\r\n\r\n"
      "data: [DONE]\n\n  data:   {\"t\":2}  \n\ndata\ndata:\n\ndata: x";
  // A bare "data:" gives an empty payload, which the JSON step then skips.
  const std::vector<std::string> expected = {"{\"t\":\"caf\xC3\xA9 \xE2\x80\x94 ok\"}", "{\"t\":2}", ""};
  for (std::size_t size = 1; size <= body.size(); ++size)
    EXPECT_EQ(payloads_of(body, size), expected) << "pieces of " << size;
}

TEST(SsePayloads, PartialLastLineWaitsForItsEnd) {
  std::string buffer = "data: {\"a\":1}\ndata: {\"b\"";
  EXPECT_EQ(take_sse_payloads(buffer), std::vector<std::string>{"{\"a\":1}"});
  EXPECT_EQ(buffer, "data: {\"b\"");
  buffer += ":2}\n";
  EXPECT_EQ(take_sse_payloads(buffer), std::vector<std::string>{"{\"b\":2}"});
  EXPECT_EQ(buffer, "");
}

TEST(GatewayKeyMissing, OnlyForAnUnknownRemoteGatewayWithoutKey) {
  const std::string builtin(net::default_gateway);
  const std::string former(net::former_default_gateway);
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"", "", true},
      {"  \t ", "", true},
      {"///", "", true},
      {builtin + "///", "", false},
      {"  " + builtin + " ", "", false},
      {former, "", false},
      {"https://my-gateway.example", "", true},
      {"https://my-gateway.example", "k", false},
      {"", " ", false},
      {builtin + "/v1", "", true},
      // A server on this machine needs no key.
      {"http://127.0.0.1:11434", "", false},
      {"http://localhost:1234/v1", "", false},
      {"http://[::1]:8000/v1/", "", false},
      {"http://192.168.1.5:11434", "", true},
  };
  for (const auto& [base, key, missing] : cases)
    EXPECT_EQ(gateway_key_missing(base, key), missing) << "base '" << base << "' key '" << key << "'";
}

}  // namespace
}  // namespace qm::model
