// libFuzzer target: the whole conversion, run_conversion() over an arbitrary
// MELDOTUB.HEX in a scratch directory. No input is invalid to meldotub, so
// beyond not crashing, every run must show what holds for any input:
//   - the conversion completes (status 0);
//   - MELDOTUB.DAT ends with the four closing lines of 32 "F";
//   - MELDOTUB.AVC begins with the six preamble lines;
//   - MELDOTUB.RSC holds only 0x00 and 0xFF and is 4 x k + 4 bytes long, k
//     being the script's characters after its first that are not line ends;
//   - converting the same input again writes the same bytes;
//   - the exit status is the truth about the flash: with status 0 the bit
//     stream, decoded and played on the generic device, leaves exactly the
//     firmware a strict reading of the same bytes makes, and that firmware
//     holds data; where the flash differs, the status is 3.
// At exit it tells how many inputs the last property was checked on.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "device/serial_programming.h"
#include "driver/run_conversion.h"
#include "hex/hex_reader.h"
#include "io/streams.h"

namespace {

using meldotub::kBitStreamFile;
using meldotub::kHexFile;
using meldotub::kImageFile;
using meldotub::kScriptFile;
using meldotub::run_conversion;

const std::string kClosingLines = [] {
  std::string lines;
  for (int i = 0; i < 4; ++i) lines += std::string(32, 'F') + "\r\n";
  return lines;
}();

const std::string kPreamble =
    "20000000\r\nAC530000\r\nAC800000\r\n20000000\r\n20000000\r\nAC530000\r\n";

std::string scratch_directory;
unsigned long long inputs_judged = 0;
int starting_directory = -1;

void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "conversion property violated: %s\n", property);
  std::abort();
}

std::string read_whole(const char* name) {
  std::ifstream file(name, std::ios::binary);
  require(file.good(), "every output exists");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Outputs {
  std::string image, script, bits;
  int status = 0;
};

Outputs convert(const std::uint8_t* data, std::size_t size) {
  std::ofstream(kHexFile, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // 3: complete, but the records do not lie where their addresses say.
  const int status = run_conversion();
  require(status == 0 || status == 3, "the conversion completes");
  return {read_whole(kImageFile), read_whole(kScriptFile), read_whole(kBitStreamFile), status};
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The script's characters after its first that are not line ends. What the
// script stage writes never holds a 0x0D outside a line end, nor a 0x1A.
std::size_t characters_after_first(const std::string& script) {
  std::size_t count = 0;
  for (const char c : script) count += c != '\r' && c != '\n';
  return count == 0 ? 0 : count - 1;
}

// Exit 0 if and only if the flash is the firmware (and the file valid):
// here, the two directions the flash alone decides.
void check_verdict(const Outputs& outputs) {
  const auto in = meldotub::open_reader(kHexFile);
  require(in.get() != nullptr, "the input can be read again");
  const meldotub::HexImage firmware = meldotub::read_hex(*in, meldotub::kGenericDevice.flash_bytes);
  const meldotub::DeviceModel device =
      meldotub::play_all(meldotub::decode_bit_stream(outputs.bits).instructions);
  const bool same = meldotub::all_bytes(device.memory[meldotub::kFlash].bytes) ==
                    meldotub::all_bytes(firmware.bytes);
  bool has_data = false;
  for (std::size_t at = 0; at < firmware.bytes.size() && !has_data; ++at)
    has_data = meldotub::is_defined(firmware.line_of, at);
  require(outputs.status != 0 || (same && has_data),
          "exit 0 only where the stream programs the firmware");
  require(same || outputs.status == 3, "exit 3 where the flash differs");
  ++inputs_judged;
}

void report_inputs_judged() {
  std::fprintf(stderr, "conversion fuzzer: exit status checked against the flash on %llu inputs\n",
               inputs_judged);
}

void remove_scratch_directory() {
  for (const char* name : {kHexFile, kImageFile, kScriptFile, kBitStreamFile})
    unlink((scratch_directory + "/" + name).c_str());
  rmdir(scratch_directory.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern = std::string(temporary ? temporary : "/tmp") + "/meldotub-fuzz-XXXXXX";
  require(mkdtemp(pattern.data()) != nullptr, "a scratch directory can be made");
  scratch_directory = pattern;
  std::atexit(remove_scratch_directory);
  std::atexit(report_inputs_judged);
  starting_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The marks are of no interest here; libFuzzer reports on standard error.
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);
  close(null_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Only for the run: libFuzzer resolves its own paths against the directory
  // it started in.
  require(chdir(scratch_directory.c_str()) == 0, "the scratch directory is there");
  const Outputs first = convert(data, size);
  require(ends_with(first.image, kClosingLines), "the image text ends with the closing lines");
  require(first.script.compare(0, kPreamble.size(), kPreamble) == 0,
          "the script begins with the preamble");
  require(first.bits.find_first_not_of(std::string("\x00\xFF", 2)) == std::string::npos,
          "the bit stream holds only 0x00 and 0xFF");
  require(first.bits.size() == 4 * characters_after_first(first.script) + 4,
          "the bit stream has four bytes per script character");
  check_verdict(first);
  const Outputs second = convert(data, size);
  require(second.image == first.image && second.script == first.script && second.bits == first.bits,
          "a second conversion writes the same bytes");
  require(fchdir(starting_directory) == 0, "the starting directory is there");
  return 0;
}
