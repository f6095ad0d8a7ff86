// Taking a model's answer out of its code fence.
#include <gtest/gtest.h>

#include "assist/assist.hpp"

namespace qm::assist {
namespace {

TEST(StripFence, GivesTheTextInsideTheFenceOrTheTrimmedReply) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  let x = 1;\n", "let x = 1;"},
      {"```js\nlet x = 1;\nlet y = 2;\n```", "let x = 1;\nlet y = 2;"},
      {"\n ```\r\na\r\n\r\nb\r\n```\n", "a\n\nb"},  // carriage returns before line feeds go
      {"```rust\n  indented\n", "  indented"},      // no closing fence
      {"```\n```", ""},
      {"```", ""},
      {"```py\nx\n``` trailing words", "x"},  // a closing line only has to begin with the fence
      {"text before\n```\ncode\n```", "text before\n```\ncode\n```"},
      {"``not a fence``", "``not a fence``"},
  };
  for (const auto& [reply, inner] : cases) EXPECT_EQ(strip_fence(reply), inner) << reply;
}

}  // namespace
}  // namespace qm::assist
