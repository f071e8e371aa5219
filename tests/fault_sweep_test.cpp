// Every file-system call of a run refused in turn, through the platform
// layer's seam: the first open, the second, ..., each read, write, release,
// rename and removal, until a run makes fewer calls than the one refused.
// After each, the outputs are all as they were or all new, and no file of the
// run's writing is left, but the one a refused removal could not take away.
// In process, on every host.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "driver/run_conversion.h"
#include "driver_faults.h"
#include "format/exit_status.h"
#include "io/journal.h"
#include "platform/platform.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::contents_of;
using testing::kOutputs;
using testing::TempDir;
using testing::write_file;

// Runs the conversion in `dir` under `plan`, back in the folder it was
// called from afterwards.
int run_in(const TempDir& dir, const Options& options, platform::FaultPlan* plan) {
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  platform::plan_faults(plan);
  const int status = run_conversion(options);
  platform::plan_faults(nullptr);
  std::filesystem::current_path(back);
  return status;
}

// True when `name` is a file a run writes beside an output: the output's
// name, a process id, and .meldotub-tmp or .meldotub-old.
bool is_runs_file(const std::string& name) {
  for (const char* output : kOutputs)
    if (name.rfind(std::string(output) + ".", 0) == 0) return true;
  return name.rfind(kJournalFile, 0) == 0;
}

struct Swept {
  std::uint64_t refused = 0;  // calls refused in turn
  std::uint64_t flushes = 0;  // of them, flushes onto the storage device
};

// Sweeps the calls of a conversion of `hex` with `options`.
Swept sweep(const std::string& hex, const Options& options) {
  TempDir clean;
  write_file(clean.file(kHexFile), hex);
  platform::FaultPlan count;
  count.durable = false;
  const int clean_status = run_in(clean, options, &count);
  EXPECT_NE(clean_status, 1);
  const auto converted = contents_of(clean);

  Swept swept;
  for (std::uint64_t n = 1;; ++n) {
    TempDir dir;
    write_file(dir.file(kHexFile), hex);
    testing::prepare_outputs(dir);
    const auto before = contents_of(dir);
    platform::FaultPlan plan;
    plan.fail_at = n;
    plan.durable = false;
    const int status = run_in(dir, options, &plan);
    if (plan.calls < n) break;  // the run is over before the n-th call
    ++swept.refused;
    SCOPED_TRACE("call " + std::to_string(n) + ", " + plan.failed);
    auto after = contents_of(dir);
    // A removal refused leaves its file: the run had no second try.
    if (std::string(plan.failed) == "remove")
      for (auto entry = after.begin(); entry != after.end();)
        entry = is_runs_file(entry->first) && before.count(entry->first) == 0 ? after.erase(entry)
                                                                              : std::next(entry);
    EXPECT_EQ(after, status == 1 ? before : converted);
    // A flush refused is never passed over: before the renames the run stops
    // (1); after them the outputs stand, not known to be on the device (4).
    const bool flush = std::string(plan.failed) == "flush";
    if (flush) ++swept.flushes;
    EXPECT_TRUE(status == 1 || (flush ? status == kNotOnStorage : status == clean_status))
        << status;
  }
  return swept;
}

TEST(FaultSweep, EveryFileCallRefusedInTurnLeavesTheOutputsAllOldOrAllNew) {
  Options by_address;
  by_address.by_address = true;
  std::uint64_t refused = 0;
  // Every stage's output passes a stream block in kManyRecords: writes
  // refused mid-stage.
  for (const auto& [hex, options] :
       {std::pair{testing::kRecord, Options{}}, std::pair{testing::kManyRecords, Options{}},
        std::pair{testing::kRecord, by_address}}) {
    const Swept swept = sweep(hex, options);
    refused += swept.refused;
    // Each output before its rename, the journal and the folder it stands
    // in, and the folder after the renames: a flush left out goes unseen
    // by everything else.
    EXPECT_EQ(swept.flushes, 6u);
  }
  std::printf("fault sweep: %llu file-system calls refused in turn\n",
              static_cast<unsigned long long>(refused));
  EXPECT_GT(refused, 100u);
}

}  // namespace
}  // namespace meldotub
