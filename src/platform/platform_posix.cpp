// The host calls of POSIX systems: Linux, macOS and the BSDs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace meldotub::platform {
namespace {

// Descriptors never leak into programs this one might start.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;

File open_retrying(const char* name, int flags, unsigned permissions) {
  for (;;) {
    const int fd = ::open(name, flags, static_cast<mode_t>(permissions));
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

FileIdentity identity_of(const struct stat& status) {
  return {true, static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

int last_error() {
  return errno;
}

std::string error_message(int error) {
  return std::strerror(error);
}

File open_for_reading(const char* name) {
  return open_retrying(name, kReadFlags, 0);
}

File open_for_writing(const char* name) {
  return open_retrying(name, kWriteFlags, 0666);
}

File create_new_file(const char* name, unsigned permissions) {
  return open_retrying(name, kCreateFlags, permissions);
}

std::ptrdiff_t read_some(File file, void* bytes, std::size_t count) {
  for (;;) {
    const ssize_t got = ::read(file, bytes, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::ptrdiff_t write_some(File file, const void* bytes, std::size_t count) {
  for (;;) {
    const ssize_t written = ::write(file, bytes, count);
    if (written >= 0 || errno != EINTR) return written;
  }
}

bool release(File file) {
  // After EINTR the descriptor is already released on Linux: never retry.
  return ::close(file) == 0 || errno == EINTR;
}

bool flush_to_storage(File file) {
  return ::fsync(file) == 0;
}

File standard_output_file() {
  return STDOUT_FILENO;
}

File standard_error_file() {
  return STDERR_FILENO;
}

void prepare_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) ::close(null_fd);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

void use_binary_standard_streams() {
  // POSIX systems never translate line ends.
}

bool standard_output_shares_error() {
  return same_file(identify(STDOUT_FILENO), identify(STDERR_FILENO));
}

FileIdentity identify(const char* name) {
  struct stat status;
  if (::stat(name, &status) != 0) return {};
  return identity_of(status);
}

FileIdentity identify(File file) {
  struct stat status;
  if (::fstat(file, &status) != 0) return {};
  return identity_of(status);
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.file == b.file;
}

NameKind kind_of_name(const char* name) {
  struct stat status;
  if (::lstat(name, &status) != 0) return NameKind::kMissing;
  return S_ISREG(status.st_mode) ? NameKind::kRegularFile : NameKind::kOther;
}

unsigned permissions_of(const char* name, unsigned otherwise) {
  struct stat status;
  if (::stat(name, &status) != 0) return otherwise;
  return static_cast<unsigned>(status.st_mode) & 07777u;
}

bool replace_file(const char* from, const char* to) {
  return std::rename(from, to) == 0;
}

bool remove_file(const char* name) {
  return ::unlink(name) == 0;
}

bool enter_folder(const char* folder) {
  return ::chdir(folder) == 0;
}

unsigned long process_id() {
  return static_cast<unsigned long>(::getpid());
}

}  // namespace meldotub::platform
