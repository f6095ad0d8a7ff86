// What the settings ask of a model server: the models it has (with their
// context windows where it tells them) and a test of the model chosen for a
// mode, with whether it takes native tool calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <string>
#include <vector>

#include "model/gateway.hpp"

namespace qm::model {

struct ModelList {
  std::vector<std::string> ids;         // sorted by byte order
  std::map<std::string, long> context;  // id to tokens, where the server gives it
};

// GET {base}/models, within a short time limit. A failure is a sentence for
// the settings dialog.
boost::asio::awaitable<std::expected<ModelList, std::string>> list_models(const net::Client& client, Gateway gateway);

struct ModeTest {
  std::string model;
  long ms = 0;         // the short completion's round trip
  bool tools = false;  // the server took `tools` and the model answered with a call
};

// One short completion with the mode's model, then one request offering a
// single `ping` tool that the model is asked to call. A failure of the
// completion is its sentence for the user.
boost::asio::awaitable<std::expected<ModeTest, std::string>> test_mode(const net::Client& client, Gateway gateway,
                                                                       Mode mode);

}  // namespace qm::model
