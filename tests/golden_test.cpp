// The bytes meldotub promises never to change, pinned down: the digests of
// the three files the real executable writes from the bundled sample.
#include <gtest/gtest.h>

#include <string>

#include "sha256.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::read_file;
using testing::run_program;
using testing::sha256_hex;
using testing::TempDir;
using testing::write_file;

struct Sha256Case {
  std::string message;
  const char* digest;
};

// Published test vectors: the empty message, one block, and a message whose
// padding spills into a second block.
const Sha256Case kSha256Cases[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, PublishedVectors) {
  for (const Sha256Case& c : kSha256Cases) {
    SCOPED_TRACE(c.message.substr(0, 60));
    EXPECT_EQ(sha256_hex(c.message), c.digest);
  }
}

struct GoldenFile {
  const char* name;
  const char* digest;
};

const GoldenFile kSampleOutputs[] = {
    {"MELDOTUB.DAT", "9841c2b67af867bfd25c4e4663c151edbb35b0565e44be50cc537f3089a7c0b5"},
    {"MELDOTUB.AVC", "3b34aecef7408ade3844f396856248b43ab6c13aad42207517c6505d2797a5d9"},
    {"MELDOTUB.RSC", "64df279a14db4b0436d58a944b8810b88bcfb628321a29fb8450e9b41ff77da5"},
};

TEST(Golden, BundledSampleOutputsKeepTheirBytes) {
  TempDir dir;
  write_file(dir.file("MELDOTUB.HEX"), read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX"));
  const testing::ProgramRun run = run_program(dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "s1.s2.s3....done.\r\n");
  for (const GoldenFile& file : kSampleOutputs) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(sha256_hex(read_file(dir.file(file.name))), file.digest);
  }
}

}  // namespace
}  // namespace meldotub
