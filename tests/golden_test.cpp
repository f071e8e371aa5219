// The bytes meldotub promises never to change, pinned down: the digests of
// the three files the real executable writes from the bundled sample, by
// default and with each option that changes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "io/sha256.h"
#include "stages/stages.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::read_file;
using testing::run_program;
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

// A file the program must write byte for byte: its length, so that a failure
// tells at once whether bytes went missing, and its digest.
struct GoldenFile {
  const char* name;
  std::size_t length;
  const char* digest;
};

const GoldenFile kSampleOutputs[] = {
    {"MELDOTUB.DAT", 6256, "9841c2b67af867bfd25c4e4663c151edbb35b0565e44be50cc537f3089a7c0b5"},
    {"MELDOTUB.AVC", 30604, "3b34aecef7408ade3844f396856248b43ab6c13aad42207517c6505d2797a5d9"},
    {"MELDOTUB.RSC", 97344, "64df279a14db4b0436d58a944b8810b88bcfb628321a29fb8450e9b41ff77da5"},
};

// Where `produced` first parts from `reference`, the same file as the three
// stages write it in this process: for a digest that no longer matches.
std::string first_difference(const std::string& produced, const std::string& reference) {
  const auto parted =
      std::mismatch(produced.begin(), produced.end(), reference.begin(), reference.end());
  const auto at = static_cast<std::size_t>(parted.first - produced.begin());
  if (at == produced.size() && at == reference.size())
    return "the same bytes as the stages write in this process";
  return "first differs from what the stages write in this process at offset " +
         std::to_string(at) + " (" + std::to_string(produced.size()) + " bytes against " +
         std::to_string(reference.size()) + ")";
}

TEST(Golden, BundledSampleOutputsKeepTheirBytes) {
  TempDir dir;
  const std::string sample = read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX");
  write_file(dir.file("MELDOTUB.HEX"), sample);
  const testing::ProgramRun run = run_program(dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "s1.s2.s3....done.\r\n");
  void (*const image_to_script)(TextReader&, TextWriter&) = convert_image_to_script;
  std::string references[3];
  references[0] = testing::run_stage<TextWriter>(convert_hex_to_image, sample);
  references[1] = testing::run_stage(image_to_script, references[0]);
  references[2] = testing::run_stage<BinaryWriter>(convert_script_to_bits, references[1]);
  for (std::size_t i = 0; i < 3; ++i) {
    const GoldenFile& file = kSampleOutputs[i];
    SCOPED_TRACE(file.name);
    const std::string produced = read_file(dir.file(file.name));
    EXPECT_EQ(produced.size(), file.length);
    EXPECT_EQ(sha256_hex(produced), file.digest) << first_difference(produced, references[i]);
  }
}

// The options that change the files, each on the bundled sample. A run in
// input order (--part alone) ends with the verdict on MELDOTUB.HEX, whose
// status modes_test.cpp pins: here it only has to be one of a complete run.
// With a part named, each instruction is as the part's pattern has it: the
// loads carry the word's place in the page alone.
struct GoldenRun {
  const char* arguments;
  bool by_address;
  GoldenFile outputs[3];
};

const GoldenRun kSampleRuns[] = {
    {"--by-address",
     true,
     {{"MELDOTUB.DAT", 6256, "9841c2b67af867bfd25c4e4663c151edbb35b0565e44be50cc537f3089a7c0b5"},
      {"MELDOTUB.AVC", 29940, "28fb6e27da8c6c3dbb3115864d5a2eb06f413aae8abcbcd3e36da308497963e3"},
      {"MELDOTUB.RSC", 95232, "0383203359f2e4e282533cf812d96aebd5fdd3d1e30c862aea30629fcd2e094b"}}},
    {"--part atmega328p",
     false,
     {{"MELDOTUB.DAT", 6256, "9841c2b67af867bfd25c4e4663c151edbb35b0565e44be50cc537f3089a7c0b5"},
      {"MELDOTUB.AVC", 30052, "55bac614dcae9e39501b59a8fac6ca32db800f1d6bc9d416c42a78fb9961d259"},
      {"MELDOTUB.RSC", 95872, "ab4fc95b7320981e6a838d79c0fdae50c10aeedec4b71bf6e74a58d2925028ea"}}},
    {"--part atmega2560",
     false,
     {{"MELDOTUB.DAT", 6256, "9841c2b67af867bfd25c4e4663c151edbb35b0565e44be50cc537f3089a7c0b5"},
      {"MELDOTUB.AVC", 29798, "d951edb30a65b810ca183c94a8d4748e2419db0a8f6eb73a9fbbf0fe5e29b3bf"},
      {"MELDOTUB.RSC", 95200, "679fe1dda96270482e63b9b2613094e35b4ee430a281b9db3ead039328b17ef7"}}},
};

TEST(Golden, BundledSampleOutputsOfEachOptionKeepTheirBytes) {
  const std::string sample = read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX");
  for (const GoldenRun& c : kSampleRuns) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    write_file(dir.file("MELDOTUB.HEX"), sample);
    const testing::ProgramRun run =
        testing::run_command(dir, testing::quoted(MELDOTUB_EXECUTABLE) + " " + c.arguments);
    if (c.by_address)
      EXPECT_EQ(run.status, 0) << run.err;
    else
      EXPECT_TRUE(run.status == 0 || run.status == 3) << run.status << run.err;
    EXPECT_EQ(run.out, "s1.s2.s3....done.\r\n");
    for (const GoldenFile& file : c.outputs) {
      SCOPED_TRACE(file.name);
      const std::string produced = read_file(dir.file(file.name));
      EXPECT_EQ(produced.size(), file.length);
      EXPECT_EQ(sha256_hex(produced), file.digest);
    }
  }
}

}  // namespace
}  // namespace meldotub
