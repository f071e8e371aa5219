// Running commands through sh, as std::system and popen do on POSIX systems.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "test_support.h"

namespace meldotub::testing {

std::string quoted(const std::string& path) {
  return "'" + path + "'";
}

namespace host {

std::string in_folder(const std::string& dir, const std::string& command) {
  return "cd " + quoted(dir) + " && " + command;
}

const char* null_device() {
  return "/dev/null";
}

int exit_status(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::FILE* open_pipe(const std::string& line) {
  return popen(line.c_str(), "r");
}

int close_pipe(std::FILE* pipe) {
  return pclose(pipe);
}

// sh starts in a millisecond: every command goes through it.
std::optional<int> run_without_shell(const std::string&, const std::string&, const std::string&,
                                     const std::string&) {
  return std::nullopt;
}

}  // namespace host
}  // namespace meldotub::testing
