// One holder at a time: work that must not overlap (a compiler check that
// writes one build folder) takes a turn, and others wait until it is given
// back.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

namespace qm::jobs {

class Turns {
 public:
  struct State;

  // The turn while it lives; moving it hands it on.
  class Held {
   public:
    explicit Held(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Held(Held&&) noexcept = default;
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    std::shared_ptr<State> state_;
  };

  Turns();

  // Waits until no one holds the turn, then holds it. A cancelled wait
  // takes nothing.
  boost::asio::awaitable<Held> take();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::jobs
