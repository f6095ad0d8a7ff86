// The whole app in-process on an ephemeral loopback port with a temporary
// home, for the browser tests: prints the port, then serves until its
// standard input closes (the test runner going away closes it too), and
// removes the home on the way out.
#include <iostream>
#include <string>

#include "support/test_app.hpp"

int main() {
  qm::test::TestApp app;
  std::cout << app.client().port() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
