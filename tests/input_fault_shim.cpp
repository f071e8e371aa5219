// A library the driver tests preload into the meldotub executable to make the
// input of stage 2 or 3 fail. No file-system arrangement can: those inputs are
// written by the stage before, so a directory of their name fails that stage's
// output instead. Only read-only opens of the one named file, or of the file
// that stands aside for it until the run puts it in place (NAME.<process
// id>.meldotub-tmp), are touched:
//
//   MELDOTUB_REFUSE_OPEN=NAME  the open fails with EACCES, as for a file the
//                              user may write but not read;
//   MELDOTUB_REFUSE_READ=NAME  the open gives a descriptor of the current
//                              directory, so that every read fails with EISDIR.
//
// And a rename onto one named file, which no arrangement a test run as root
// can refuse:
//
//   MELDOTUB_REFUSE_RENAME=NAME  the rename fails with EPERM, as onto a file
//                                of another user's in a shared sticky folder;
//   MELDOTUB_REFUSE_RESTORE=1    so does every rename of an old file kept
//                                aside (NAME.<process id>.meldotub-old) back.
//
// And the flush of a folder onto the storage device, which a disk failing
// refuses:
//
//   MELDOTUB_REFUSE_FOLDER_FLUSH=N  the N-th fsync of a folder fails with EIO.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool names(const char* variable, const char* path) {
  const char* name = std::getenv(variable);
  if (name == nullptr) return false;
  const std::size_t length = std::strlen(name);
  return std::strncmp(name, path, length) == 0 && (path[length] == '\0' || path[length] == '.');
}

// Every open below goes through the C library's openat, or fails on purpose.
// `arguments` holds the mode, there only when a file may be created.
int open_or_fail(int directory, const char* path, int flags, va_list arguments) {
  using OpenAt = int (*)(int, const char*, int, ...);
  static const auto real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
  // O_TMPFILE includes the bits of O_DIRECTORY: test it whole.
  const bool may_create = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  const mode_t mode = may_create ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
  if ((flags & O_ACCMODE) == O_RDONLY) {
    if (names("MELDOTUB_REFUSE_OPEN", path)) {
      errno = EACCES;
      return -1;
    }
    if (names("MELDOTUB_REFUSE_READ", path)) return real(directory, ".", flags, mode);
  }
  return real(directory, path, flags, mode);
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  const char* name = std::getenv("MELDOTUB_REFUSE_RENAME");
  const char* old = std::strstr(from, ".meldotub-old");
  const bool restore = old != nullptr && old[std::strlen(".meldotub-old")] == '\0';
  if ((name != nullptr && std::strcmp(name, to) == 0) ||
      (restore && std::getenv("MELDOTUB_REFUSE_RESTORE") != nullptr)) {
    errno = EPERM;
    return -1;
  }
  return real(from, to);
}

int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  static unsigned long folders = 0;
  struct stat status {};
  const char* refused = std::getenv("MELDOTUB_REFUSE_FOLDER_FLUSH");
  if (refused != nullptr && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) &&
      ++folders == std::strtoul(refused, nullptr, 10)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_or_fail(AT_FDCWD, path, flags, arguments);
  va_end(arguments);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_or_fail(AT_FDCWD, path, flags, arguments);
  va_end(arguments);
  return fd;
}

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_or_fail(directory, path, flags, arguments);
  va_end(arguments);
  return fd;
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_or_fail(directory, path, flags, arguments);
  va_end(arguments);
  return fd;
}

}  // extern "C"
