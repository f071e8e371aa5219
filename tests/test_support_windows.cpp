// Running commands through cmd, as std::system and _popen do on Windows, or
// straight, without cmd, where a command needs nothing of it.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <optional>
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

namespace {

// Whether cmd would do anything with the line but start its program: a
// character it treats as an operator or expands, outside double quotes.
bool needs_cmd(const std::string& command) {
  bool quoted_part = false;
  for (const char c : command) {
    if (c == '"') quoted_part = !quoted_part;
    if (!quoted_part && std::string("&|<>^%()").find(c) != std::string::npos) return true;
  }
  return command.rfind("cd ", 0) == 0;
}

// A file the started program writes its standard output or error into,
// replaced as cmd's ">" replaces it; the program inherits the handle.
HANDLE inheritable_file(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Closes whatever it holds when it goes.
struct Handles {
  HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE, err = INVALID_HANDLE_VALUE;
  ~Handles() {
    for (const HANDLE handle : {in, out, err})
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

// Under Wine each start of cmd costs more than the program it starts (about
// 0.2 s of processor time against 0.1 s): the suite starts its programs
// straight where cmd has nothing to do.
std::optional<int> run_without_shell(const std::string& dir, const std::string& command,
                                     const std::string& out, const std::string& err) {
  if (needs_cmd(command)) return std::nullopt;
  Handles handles;
  handles.in = inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
  handles.out = inheritable_file(out, GENERIC_WRITE, CREATE_ALWAYS);
  handles.err = inheritable_file(err, GENERIC_WRITE, CREATE_ALWAYS);
  for (const HANDLE handle : {handles.in, handles.out, handles.err})
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles.in;
  startup.hStdOutput = handles.out;
  startup.hStdError = handles.err;
  PROCESS_INFORMATION process{};
  std::string line = command;  // CreateProcessA may write into the line
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                      &startup, &process))
    return std::nullopt;
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  const bool known = GetExitCodeProcess(process.hProcess, &status) != 0;
  CloseHandle(process.hProcess);
  // It ran: a status not known is no reason to run it again.
  return known ? static_cast<int>(status) : -1;
}

}  // namespace host
}  // namespace meldotub::testing
