/*
 * Provides the shared test helpers: temporary folders, whole-file I/O, running commands or the
 * meldotub executable and capturing their output, and building Intel HEX and stage-2 scripts as
 * expected bytes. run_command and run_into_pipe write standard error, and for run_command standard
 * output, into files beside the TempDir rather than inside it, then read and delete them. Each
 * shell line may be retried up to kShellAttempts times when shell_started says the shell never got
 * going. The host functions differ per platform and supply the quoting, folder change, null device
 * and exit status.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/platform.h"

namespace meldotub::testing {

TempDir::TempDir() {
  // A name no other process takes: this one's number, and a random part
  // that a retry changes when a folder of that name is left from before.
  static std::minstd_rand random(std::random_device{}());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory gives false when the name already exists, so a leftover folder only costs a
  // retry; after 100 failed names the constructor throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path =
        base / ("meldotub-test-" + std::to_string(platform::process_id()) + "-" +
                std::to_string(random()));
    if (std::filesystem::create_directory(path)) {
      // generic_string uses forward slashes, so file() and beside() can join parts with "/".
      path_ = path.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // simply left.
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  // trunc drops any earlier contents; the stream check after the write catches both a failed open
  // and a failed write.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  // symlink_status makes a dangling link count as existing; a path whose status cannot be read
  // gives false instead of throwing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<std::string> names_in(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  // Sorted because directory_iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string on_disk(const std::string& text) {
  std::string bytes;
  for (const char c : text) {
    // "a\nb" becomes "a\r\nb"; a "\r" already in the text is kept and gains no second one.
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

namespace {

// A file beside `dir`, named after it: the command runs in `dir`, and may
// list or change what it holds.
std::string beside(const TempDir& dir, const char* suffix) {
  // For a TempDir /tmp/meldotub-test-12-34 and ".stdout" this gives
  // /tmp/meldotub-test-12-34/../meldotub-test-12-34.stdout, a sibling that the TempDir destructor
  // does not remove.
  return dir.path() + "/../" + std::filesystem::path(dir.path()).filename().string() + suffix;
}

// Under Wine on a loaded machine, cmd now and then fails to start a line
// at all (none of its redirections made) or to find a program that is
// there (status 9009, "not recognized as a command"). Nothing ran then, so
// the line may run again; a program truly missing fails every attempt.
constexpr int kShellAttempts = 3;
constexpr int kCmdFoundNoProgram = 9009;

bool shell_started(const std::string& err, int status) {
  // The stderr file exists only when the shell carried out the line's "2>" redirection.
  return std::filesystem::exists(err) && status != kCmdFoundNoProgram;
}

}  // namespace

ProgramRun run_command(const TempDir& dir, const std::string& command,
                       const std::string& redirect) {
  const std::string out = beside(dir, ".stdout");
  const std::string err = beside(dir, ".stderr");
  // With a caller's redirect, standard output goes where it says, and run.out stays empty.
  const std::string bind_out = redirect.empty() ? ">" + quoted(out) : redirect;
  const std::string line = host::in_folder(
      dir.path(), command + " " + bind_out + " 2>" + quoted(err) + " <" + host::null_device());
  ProgramRun run;
  // The shell-free start is tried only without a custom redirect; nullopt sends the line to the
  // shell loop.
  const auto direct =
      redirect.empty() ? host::run_without_shell(dir.path(), command, out, err) : std::nullopt;
  if (direct) {
    run.status = *direct;
  } else {
    // The status of the last attempt is kept; if the stderr file never appears, read_file below
    // throws.
    for (int attempt = 1; attempt <= kShellAttempts; ++attempt) {
      run.status = host::exit_status(std::system(line.c_str()));
      if (shell_started(err, run.status)) break;
    }
  }
  if (redirect.empty()) run.out = read_file(out);
  run.err = read_file(err);
  // These siblings lie outside the TempDir, so they are removed here or they would remain.
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

ProgramRun run_program(const TempDir& dir, const std::string& redirect) {
  return run_command(dir, quoted(MELDOTUB_EXECUTABLE), redirect);
}

ProgramRun run_into_pipe(const TempDir& dir, const std::string& command) {
  const std::string err = beside(dir, ".stderr");
  const std::string line =
      host::in_folder(dir.path(), command + " 2>" + quoted(err) + " <" + host::null_device());
  ProgramRun run;
  for (int attempt = 1; attempt <= kShellAttempts; ++attempt) {
    std::FILE* pipe = host::open_pipe(line);
    if (pipe == nullptr) throw std::runtime_error("cannot start " + line);
    // Cleared so that output of a failed attempt is not kept ahead of a retry's.
    run.out.clear();
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;)
      run.out.append(block, got);
    run.status = host::exit_status(host::close_pipe(pipe));
    if (shell_started(err, run.status)) break;
  }
  run.err = read_file(err);
  std::filesystem::remove(err);
  return run;
}

std::string hex_record(unsigned type, unsigned address, const std::string& data) {
  std::string record = ":";
  unsigned sum = 0;
  char digits[3];
  const auto add_byte = [&](unsigned byte) {
    std::snprintf(digits, sizeof digits, "%02X", byte & 0xFF);
    record += digits;
    sum += byte;
  };
  add_byte(static_cast<unsigned>(data.size()));
  add_byte(address >> 8);
  add_byte(address);
  add_byte(type);
  for (const char byte : data) add_byte(static_cast<unsigned char>(byte));
  // Two's complement of the sum's low byte: type 1, address 0, no data gives a sum of 1 and a
  // checksum of FF, so the record is ":00000001FF\r\n".
  add_byte(0x100 - (sum & 0xFF));
  return record + "\r\n";
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string intel_hex(const std::string& image, unsigned start) {
  std::string hex;
  unsigned upper = 0;
  for (std::size_t at = 0; at < image.size(); at += 16) {
    const auto address = static_cast<unsigned>(start + at);
    // With start 0xFFF8 and 32 bytes: at 0 the upper half is 0 and no record is added; at 16 the
    // address is 0x10008, so a type-04 record with data 00 01 comes before the data record at
    // 0x0008.
    if (address >> 16 != upper) {
      upper = address >> 16;
      hex += hex_record(0x04, 0, {static_cast<char>(upper >> 8), static_cast<char>(upper)});
    }
    hex += hex_record(0x00, address & 0xFFFF, image.substr(at, 16));
  }
  return hex + ":00000001FF\r\n";
}

std::string paged_script_of(const std::string& image_text, const ScriptLayout& layout) {
  const std::string disk = on_disk(image_text);
  std::string script;
  auto in = reader_of(disk);
  auto out = writer_into<TextWriter>(script);
  convert_image_to_script_in_pages(*in, *out, layout);
  close(in.get());
  close(out.get());
  // The stage reads CR LF text as stored on disk; removing CR lets tests compare against LF text.
  script.erase(std::remove(script.begin(), script.end(), '\r'), script.end());
  return script;
}

}  // namespace meldotub::testing
