// Atomic replacement survives the writer being killed at any moment, and
// capped reads stop at their limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/files.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Size of the temporary file a writer is filling, or 0 when there is none.
std::uintmax_t temporary_size(const fs::path& folder, const fs::path& target) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path() == target) continue;
    auto size = fs::file_size(entry->path(), error);
    return error ? 0 : size;
  }
  return 0;
}

// Starts a writer that replaces `target` with `text`, kills it when `kill_now`
// says so, and answers whether it was killed before it finished.
template <class Decide>
bool write_and_kill(const fs::path& target, const std::string& text, Decide kill_now) {
  pid_t child = ::fork();
  if (child == 0) _exit(replace_file(target, text) ? 0 : 1);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (kill_now()) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return WIFSIGNALED(status);
    }
    std::this_thread::sleep_for(50us);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return false;
}

TEST(ReplaceFile, AKilledWriterLeavesTheOldTextOrTheNewOne) {
  test::TempHome home;
  const fs::path folder = home.path() / "work";
  const fs::path target = folder / "big.txt";
  const std::string old_text(1 << 20, 'o');
  const std::string new_text(64 << 20, 'n');
  test::put_file(target, old_text);

  // Killed while the temporary file is half written: the old text stands.
  bool killed = write_and_kill(target, new_text, [&] {
    auto size = temporary_size(folder, target);
    return size > 0 && size < new_text.size();
  });
  ASSERT_TRUE(killed) << "the writer finished before it could be killed";
  EXPECT_EQ(test::file_bytes(target), old_text);

  // Killed at moments spread over the whole write, fsync and rename included.
  for (auto delay : {0ms, 5ms, 20ms, 60ms, 150ms, 400ms}) {
    auto start = std::chrono::steady_clock::now();
    write_and_kill(target, new_text, [&] { return std::chrono::steady_clock::now() - start >= delay; });
    auto text = test::file_bytes(target);
    EXPECT_TRUE(text == old_text || text == new_text)
        << "after " << delay.count() << " ms: " << text.size() << " bytes";
  }

  // What the killed writers left behind has hidden names, which listings skip.
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_TRUE(entry.path() == target || entry.path().filename().string().starts_with(".")) << entry.path();

  // Left alone, the writer finishes.
  EXPECT_FALSE(write_and_kill(target, new_text, [] { return false; }));
  EXPECT_EQ(test::file_bytes(target), new_text);
}

TEST(ReadFile, StopsAtItsLimit) {
  test::TempHome home;
  test::put_file(home.path() / "ten.txt", "0123456789");
  EXPECT_EQ(read_file(home.path() / "ten.txt", 10).value_or("failed"), "0123456789");
  EXPECT_EQ(read_file(home.path() / "ten.txt", 9).error(), ReadFailure::too_large);
  EXPECT_EQ(read_file(home.path() / "missing.txt", 9).error(), ReadFailure::missing);
  EXPECT_EQ(read_file(home.path(), 9).error(), ReadFailure::unreadable);
  test::put_file(home.path() / "empty.txt", "");
  EXPECT_EQ(read_file(home.path() / "empty.txt", 0).value_or("failed"), "");
  // A FIFO without a writer would block the read; a device may never end.
  ASSERT_EQ(::mkfifo((home.path() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_file(home.path() / "pipe", 9).error(), ReadFailure::unreadable);
  EXPECT_EQ(read_file("/dev/zero", 9).error(), ReadFailure::unreadable);
}

}  // namespace
}  // namespace qm::platform
