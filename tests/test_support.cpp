#include "test_support.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace meldotub::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "meldotub-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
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
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<std::string> names_in(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string on_disk(const std::string& text) {
  std::string bytes;
  for (const char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

ProgramRun run_command(const TempDir& dir, const std::string& command,
                       const std::string& redirect) {
  const std::string out =
      dir.path() + "/../" + std::filesystem::path(dir.path()).filename().string() + ".stdout";
  const std::string err = out.substr(0, out.size() - 7) + ".stderr";
  const std::string bind_out = redirect.empty() ? ">'" + out + "'" : redirect;
  const std::string line =
      "cd '" + dir.path() + "' && " + command + " " + bind_out + " 2>'" + err + "' </dev/null";
  const int raw = std::system(line.c_str());
  ProgramRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  if (redirect.empty()) run.out = read_file(out);
  run.err = read_file(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

ProgramRun run_program(const TempDir& dir, const std::string& redirect) {
  return run_command(dir, "'" MELDOTUB_EXECUTABLE "'", redirect);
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
  add_byte(0x100 - (sum & 0xFF));
  return record + "\r\n";
}

std::string intel_hex(const std::string& image, unsigned start) {
  std::string hex;
  unsigned upper = 0;
  for (std::size_t at = 0; at < image.size(); at += 16) {
    const auto address = static_cast<unsigned>(start + at);
    if (address >> 16 != upper) {
      upper = address >> 16;
      hex += hex_record(0x04, 0, {static_cast<char>(upper >> 8), static_cast<char>(upper)});
    }
    hex += hex_record(0x00, address & 0xFFFF, image.substr(at, 16));
  }
  return hex + ":00000001FF\r\n";
}

}  // namespace meldotub::testing
