// Running commands through cmd, as std::system and _popen do on Windows.
#include <cstdio>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace meldotub::testing {

std::string quoted(const std::string& path) {
  // cmd wants backslashes in a program's name; the rest of Windows takes both.
  return "\"" + std::filesystem::path(path).make_preferred().string() + "\"";
}

namespace host {

// cmd removes the first and the last quote of a line that starts with one;
// this line starts with "cd", so that every quote stays.
std::string in_folder(const std::string& dir, const std::string& command) {
  return "cd /d " + quoted(dir) + " && " + command;
}

const char* null_device() {
  return "NUL";
}

int exit_status(int raw) {
  return raw;
}

std::FILE* open_pipe(const std::string& line) {
  return _popen(line.c_str(), "rb");
}

int close_pipe(std::FILE* pipe) {
  return _pclose(pipe);
}

}  // namespace host
}  // namespace meldotub::testing
