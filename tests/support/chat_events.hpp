// The event stream of a chat turn as a test reads it: one JSON object per
// "data: " line.
#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qm::test {

// The events of a whole stream body, in order; a block that is not a data
// line fails the calling test.
std::vector<boost::json::object> parse_events(const std::string& body);

// The events of one type, in order.
std::vector<boost::json::object> of_type(const std::vector<boost::json::object>& events, std::string_view type);

}  // namespace qm::test
