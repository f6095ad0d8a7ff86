/*
 * Splits a chat stream body on blank lines into blocks and parses each "data: " block as one JSON
 * object; of_type then filters those by their "type" field.
 */
#include "chat_events.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace qm::test {

std::vector<boost::json::object> parse_events(const std::string& body) {
  std::vector<boost::json::object> events;
  // The last block needs no blank line after it: end falls back to the body's size, and start then
  // passes the size, which ends the loop.
  for (std::size_t start = 0; start < body.size();) {
    auto end = body.find("\n\n", start);
    if (end == std::string::npos) end = body.size();
    auto event = std::string_view(body).substr(start, end - start);
    EXPECT_TRUE(event.starts_with("data: ")) << event;
    if (event.starts_with("data: ")) events.push_back(boost::json::parse(event.substr(6)).as_object());
    start = end + 2;
  }
  return events;
}

std::vector<boost::json::object> of_type(const std::vector<boost::json::object>& events, std::string_view type) {
  std::vector<boost::json::object> kept;
  for (const auto& event : events)
    if (event.at("type").as_string() == type) kept.push_back(event);
  return kept;
}

}  // namespace qm::test
