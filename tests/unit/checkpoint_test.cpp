// Checkpoints in the store: the cut of long texts, the newest active one of a
// chat, undo marks and deletion with the chat.
#include <gtest/gtest.h>

#include "store/store.hpp"
#include "support/temp_home.hpp"
#include "text/utf8.hpp"

namespace qm::store {
namespace {

class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store(home_.path() / "app.db");
    ASSERT_TRUE(opened) << opened.error().message;
    pool_.emplace(*opened);
  }
  const Pool& pool() const { return *pool_; }
  std::int64_t insert(std::int64_t chat, std::string_view before = "text") {
    auto id = insert_checkpoint(pool(), chat, "a.txt", before);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or(0);
  }
  test::TempHome home_;
  std::optional<Pool> pool_;
};

TEST_F(CheckpointTest, KeepsTheWholeBeforeText) {
  std::string accented;
  for (int i = 0; i < 250'000; ++i) accented += i % 2 ? "\xC3\xA9" : "\xE2\x82\xAC";
  auto stored = get_checkpoint(pool(), insert(1, accented));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->before, accented);
  EXPECT_EQ((*stored)->path, "a.txt");
  EXPECT_FALSE((*stored)->undone);
}

TEST_F(CheckpointTest, LatestIsTheNewestActiveOfItsChat) {
  auto first = insert(1), second = insert(1), other = insert(2);
  EXPECT_EQ(*latest_checkpoint_id(pool(), 1), second);
  ASSERT_TRUE(mark_checkpoint_undone(pool(), second));
  EXPECT_TRUE((*get_checkpoint(pool(), second))->undone);
  EXPECT_EQ(*latest_checkpoint_id(pool(), 1), first);
  ASSERT_TRUE(mark_checkpoint_undone(pool(), first));
  EXPECT_EQ(*latest_checkpoint_id(pool(), 1), std::nullopt);
  EXPECT_EQ(*latest_checkpoint_id(pool(), 2), other);
  EXPECT_EQ(*latest_checkpoint_id(pool(), 3), std::nullopt);
}

TEST_F(CheckpointTest, DeletingAChatsCheckpointsLeavesOthers) {
  auto kept = insert(1), gone = insert(2);
  ASSERT_TRUE(delete_checkpoints_of_chat(pool(), 2));
  EXPECT_EQ(*get_checkpoint(pool(), gone), std::nullopt);
  EXPECT_TRUE(*get_checkpoint(pool(), kept));
  // Ids are never reused.
  EXPECT_GT(insert(2), gone);
}

}  // namespace
}  // namespace qm::store
