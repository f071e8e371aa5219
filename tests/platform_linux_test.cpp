// The platform layer on Linux: the temporary files an interrupt removes, in a
// forked child, and the fixed slots that keep their names; the old file kept
// where the file system has no hard links.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace meldotub {
namespace {

// The interrupt handler removes a temporary file by a copy of its name that
// the platform layer keeps: the caller's buffer may change or go meanwhile.
TEST(Platform, AnInterruptRemovesTemporaryFilesByTheirOwnNames) {
  testing::TempDir dir;
  const std::string name = dir.file("out.tmp");
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::string buffer = name;
    if (platform::create_temporary(buffer.c_str(), 0644) == platform::kNoFile) _exit(1);
    buffer.assign(buffer.size(), 'x');  // the writer's name is gone
    raise(SIGTERM);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(testing::file_exists(name));
}

// Two interrupts in a row, as `timeout` sends them (SIGTERM to the process,
// then to its group) or a user pressing Ctrl-C twice: the second may come
// while the first is being taken, and must not end the process before the
// handler has removed the files.
TEST(Platform, TwoInterruptsInARowStillRemoveTemporaryFiles) {
  testing::TempDir dir;
  const std::string name = dir.file("out.tmp");
  int left = 0;
  for (int attempt = 0; attempt < 300; ++attempt) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      ::close(ready[0]);
      alarm(10);  // never more than 10 seconds
      if (platform::create_temporary(name.c_str(), 0644) == platform::kNoFile) _exit(1);
      const char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      for (volatile unsigned spin = 0;; spin = spin + 1) {
      }
    }
    ::close(ready[1]);  // a child that ends early ends the read
    char byte = 0;
    const bool created = read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    kill(child, SIGTERM);
    // The second after a pause of 0 to 30 microseconds: somewhere in that
    // range lies the moment the first is being taken.
    const auto pause = std::chrono::nanoseconds(100 * (attempt % 300));
    for (const auto start = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - start < pause;) {
    }
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(created);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    if (testing::file_exists(name)) {
      ++left;
      std::remove(name.c_str());
    }
  }
  EXPECT_EQ(left, 0);
}

TEST(Platform, TemporaryNamesAreRefusedBeyondTheSlots) {
  testing::TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i <= platform::kMaxTemporaries; ++i)
    names.push_back(dir.file("t" + std::to_string(i)));
  std::vector<platform::File> files;
  for (int i = 0; i < platform::kMaxTemporaries; ++i) {
    files.push_back(platform::create_temporary(names[static_cast<std::size_t>(i)].c_str(), 0644));
    ASSERT_NE(files.back(), platform::kNoFile);
  }
  errno = 0;
  EXPECT_EQ(platform::create_temporary(names.back().c_str(), 0644), platform::kNoFile);
  EXPECT_EQ(errno, EMFILE);
  // A slot forgotten is free again.
  platform::forget_temporary(names[0].c_str());
  const platform::File again = platform::create_temporary(names.back().c_str(), 0644);
  EXPECT_NE(again, platform::kNoFile);
  files.push_back(again);
  for (std::size_t i = 0; i < names.size(); ++i) {
    platform::release(files[i]);
    platform::forget_temporary(names[i].c_str());
  }
  errno = 0;
  EXPECT_EQ(platform::create_temporary(std::string(5000, 'n').c_str(), 0644), platform::kNoFile);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

// Where no hard link can be made (FAT, or another file system: EPERM,
// EXDEV), the old file is kept as a copy of its bytes and permission bits;
// any other refusal leaves no copy.
TEST(Platform, KeepCopyCopiesWhereNoHardLinkCanBeMade) {
  struct Case {
    int link_error;
    bool kept;
  };
  for (const Case& c : {Case{EXDEV, true}, Case{EPERM, true}, Case{EIO, false}}) {
    SCOPED_TRACE(c.link_error);
    testing::TempDir dir;
    const std::string old_bytes(70000, 'o');  // more than one block of the copy
    testing::write_file(dir.file("out"), old_bytes);
    std::filesystem::permissions(dir.file("out"), std::filesystem::perms(0640));
    platform::FaultPlan plan;
    plan.fail_at = 1;  // the link
    plan.error = c.link_error;
    platform::plan_faults(&plan);
    const bool kept = platform::keep_copy(dir.file("out").c_str(), dir.file("old").c_str());
    platform::plan_faults(nullptr);
    EXPECT_EQ(std::string(plan.failed), "link");
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(testing::file_exists(dir.file("old")), c.kept);
    if (!c.kept) continue;
    EXPECT_EQ(testing::read_file(dir.file("old")), old_bytes);
    EXPECT_EQ(std::filesystem::status(dir.file("old")).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(std::filesystem::hard_link_count(dir.file("out")), 1u);
  }
}

}  // namespace
}  // namespace meldotub
