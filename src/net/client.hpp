// The one outgoing HTTP client shared by every module that calls an outside
// service. Copies of the handle share it.
#pragma once

#include <string>

namespace qm::net {

inline constexpr std::string_view default_user_agent = "quillmere-app/0.1";

class Client {
 public:
  explicit Client(std::string user_agent = std::string(default_user_agent))
      : user_agent_(std::move(user_agent)) {}
  const std::string& user_agent() const { return user_agent_; }

 private:
  std::string user_agent_;
};

}  // namespace qm::net
