// The platform layer's temporary files on Linux: what an interrupt removes,
// in a forked child, and the fixed slots that keep their names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

}  // namespace
}  // namespace meldotub
