// A batch killed at each of its file-system calls in turn: the folder is
// left as it was, or with the whole batch and its lines, once the next run
// has mended it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "driver/batch.h"
#include "driver/options.h"
#include "format/file_names.h"
#include "io/journal.h"
#include "platform/platform.h"
#include "serial_batches.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::meldotub_command;
using testing::run_command;
using testing::TempDir;
using testing::tree_of;
using testing::write_file;

constexpr const char* kEarlier = "--part atmega328p --serial eeprom:0x10:4 --first 2000";
constexpr const char* kBatch = "--part atmega328p --serial eeprom:0x10:4 --first 253 --count 5";
constexpr const char* kLater = "--part atmega328p --serial eeprom:0x10:4 --first 3000";

// Makes the batch in `dir` in a child process whose `at`-th file-system
// call the platform layer's seam refuses, or with `kill` ends it (0: none),
// its flushes not waiting for the storage device; its standard error into
// `err`, and how many calls it made into `err`.calls. The child's status.
int batch_stopped_at(const TempDir& dir, const Options& options, std::uint64_t at, bool kill,
                     const std::string& err) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(100);
    if (std::freopen(err.c_str(), "w", stderr) == nullptr ||
        std::freopen("/dev/null", "w", stdout) == nullptr)
      _exit(101);
    platform::FaultPlan plan;
    plan.fail_at = at;
    plan.kill = kill;
    plan.durable = false;
    platform::plan_faults(&plan);
    const int status = run_batch(options);
    platform::plan_faults(nullptr);
    // How many calls it made, beside its standard error.
    if (std::FILE* calls = std::fopen((err + ".calls").c_str(), "w")) {
      std::fprintf(calls, "%llu", static_cast<unsigned long long>(plan.calls));
      std::fclose(calls);
    }
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Options options_of(const std::string& arguments) {
  std::vector<std::string> words;
  for (std::size_t from = 0; from <= arguments.size();) {
    const std::size_t end = std::min(arguments.find(' ', from), arguments.size());
    words.push_back(arguments.substr(from, end - from));
    from = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  const CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(line.request, Request::kConvert) << arguments;
  return line.options;
}

// A folder with the firmware and an earlier batch's unit and manifest, as
// `start` holds them.
void prepare(const TempDir& dir, const TempDir& start) {
  std::filesystem::copy(start.path(), dir.path(), std::filesystem::copy_options::recursive);
}

// The folder without what the later batch made: unit 3000 and its line.
std::map<std::string, std::string> without_later(std::map<std::string, std::string> tree) {
  for (auto entry = tree.begin(); entry != tree.end();)
    entry = entry->first.rfind("3000", 0) == 0 ? tree.erase(entry) : std::next(entry);
  std::string& manifest = tree[kManifestFile];
  manifest.erase(manifest.find("\r\n3000,") + 2);
  return tree;
}

TEST(SerialLinux, ABatchKilledAnywhereLeavesAllOrNothing) {
  const Options batch = options_of(kBatch);
  const Options later = options_of(kLater);
  TempDir start;
  const testing::BatchCase& c = testing::kBatchCases[0];
  write_file(start.file(kHexFile), testing::firmware_hex(c, testing::placeholder(c)));
  ASSERT_EQ(run_command(start, meldotub_command(kEarlier)).status, 0);
  TempDir clean;
  prepare(clean, start);
  ASSERT_EQ(run_command(clean, meldotub_command(kBatch)).status, 0);
  const auto complete = tree_of(clean);
  TempDir logs;
  std::uint64_t killed = 0, mid_commit = 0;
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n));
    TempDir dir;
    prepare(dir, start);
    const auto before = tree_of(dir);
    const int status = batch_stopped_at(dir, batch, n, true, logs.file("err"));
    if (status != platform::kKilledStatus) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(tree_of(dir) == complete);
      break;
    }
    ++killed;
    if (testing::file_exists(dir.file(kJournalFile))) ++mid_commit;
    ASSERT_EQ(batch_stopped_at(dir, later, 0, false, logs.file("later")), 0);
    const auto after = without_later(tree_of(dir));
    EXPECT_TRUE(after == before || after == complete);
  }
  std::printf("batch kill sweep: %llu batches killed, %llu of them mid-commit\n",
              static_cast<unsigned long long>(killed), static_cast<unsigned long long>(mid_commit));
  EXPECT_GT(mid_commit, 5u);
}

// Each file-system call of a batch refused in turn: refused, the batch
// leaves the folder as it was, once the next run has removed what a refused
// removal left; made, every unit is there.
TEST(SerialLinux, ABatchRefusedAnywhereLeavesAllOrNothing) {
  const Options batch = options_of(kBatch);
  const Options later = options_of(kLater);
  TempDir start;
  const testing::BatchCase& c = testing::kBatchCases[0];
  write_file(start.file(kHexFile), testing::firmware_hex(c, testing::placeholder(c)));
  ASSERT_EQ(run_command(start, meldotub_command(kEarlier)).status, 0);
  TempDir clean;
  prepare(clean, start);
  ASSERT_EQ(run_command(clean, meldotub_command(kBatch)).status, 0);
  const auto complete = tree_of(clean);
  TempDir logs;
  std::uint64_t refused = 0;
  // How many calls a batch makes.
  {
    TempDir dir;
    prepare(dir, start);
    ASSERT_EQ(batch_stopped_at(dir, batch, 0, false, logs.file("err")), 0);
  }
  const std::uint64_t calls = std::stoull(testing::read_file(logs.file("err.calls")));
  for (std::uint64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE("refused at call " + std::to_string(n));
    TempDir dir;
    prepare(dir, start);
    const auto before = tree_of(dir);
    const int status = batch_stopped_at(dir, batch, n, false, logs.file("err"));
    const std::string err = testing::read_file(logs.file("err"));
    ASSERT_EQ(batch_stopped_at(dir, later, 0, false, logs.file("later")), 0);
    const auto after = without_later(tree_of(dir));
    // A refusal the batch goes on through (a lock not had, an old file not
    // removed) is told, and the batch made.
    if (status == 0) {
      EXPECT_TRUE(after == complete) << err;
      continue;
    }
    ++refused;
    // A flush refused after the renames: the units stand (4).
    EXPECT_TRUE(status == 1 || status == kNotOnStorage) << status << " " << err;
    EXPECT_TRUE(after == (status == 1 ? before : complete)) << err;
  }
  std::printf("batch refusal sweep: %llu calls refused\n",
              static_cast<unsigned long long>(refused));
  EXPECT_GT(refused, 50u);
}

}  // namespace
}  // namespace meldotub
