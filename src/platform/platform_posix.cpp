// The host calls of POSIX systems: Linux, macOS and the BSDs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/temporaries.h"

namespace meldotub::platform {
namespace {

// Descriptors never leak into programs this one might start.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;

File open_retrying(const char* name, int flags, unsigned permissions) {
  if (fault_due("open")) return kNoFile;
  for (;;) {
    const int fd = ::open(name, flags, static_cast<mode_t>(permissions));
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

FileIdentity identity_of(const struct stat& status) {
  return {true, static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino), std::string()};
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Only async-signal-safe calls here.
void remove_temporaries_then_end(int signal) {
  detail::remove_pending([](const char* name) { ::unlink(name); });
  // The default action back, while the handler's mask holds the signal:
  // raised again and let through, it ends the process as it would have
  // without us. Not SA_RESETHAND: the system puts the default back when it
  // takes the signal, a moment before the mask holds it, and a second one
  // sent in that moment (Ctrl-C twice, `timeout`, which signals the process
  // and then its group) would end the process before the files go.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signal, &default_action, nullptr);
  ::raise(signal);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kInterrupts) sigaddset(&set, signal);
  return set;
}

void install_interrupt_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action = {};
  action.sa_handler = remove_temporaries_then_end;
  action.sa_mask = interrupt_set();  // one interrupt at a time
  for (const int signal : kInterrupts) {
    // Only a signal that would end the process is taken over: one ignored
    // from the start (nohup, a background job) stays ignored, and one that a
    // program around this code handles (a fuzzer) stays its own.
    struct sigaction previous = {};
    if (sigaction(signal, nullptr, &previous) != 0) continue;
    const bool sets_info = (previous.sa_flags & SA_SIGINFO) != 0;
    if (sets_info || previous.sa_handler != SIG_DFL) continue;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

File open_for_reading(const char* name) {
  return open_retrying(name, kReadFlags, 0);
}

File open_for_writing(const char* name) {
  return open_retrying(name, kWriteFlags, 0666);
}

std::ptrdiff_t read_some(File file, void* bytes, std::size_t count) {
  if (fault_due("read")) return -1;
  for (;;) {
    const ssize_t got = ::read(file, bytes, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::ptrdiff_t write_some(File file, const void* bytes, std::size_t count) {
  if (file > STDERR_FILENO && fault_due("write")) return -1;
  for (;;) {
    const ssize_t written = ::write(file, bytes, count);
    if (written >= 0 || errno != EINTR) return written;
  }
}

bool release(File file) {
  if (fault_due("release")) {
    const int error = errno;
    ::close(file);  // a refused release still lets the file go
    errno = error;
    return false;
  }
  // After EINTR the descriptor is already released on Linux: never retry.
  return ::close(file) == 0 || errno == EINTR;
}

bool flush_to_storage(File file) {
  if (fault_due("flush")) return false;
  if (!flush_wanted()) return true;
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
  // A write past the file size limit then fails with EFBIG, "File too large",
  // and the run cleans up as after any refused write.
  std::signal(SIGXFSZ, SIG_IGN);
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

NameKind kind_of_name(const char* name) {
  struct stat status;
  if (::lstat(name, &status) != 0) return NameKind::kMissing;
  return S_ISREG(status.st_mode) ? NameKind::kRegularFile : NameKind::kOther;
}

bool may_write(const char* name) {
  // The effective user, who opens the files, not the real one.
  return ::faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0;
}

bool take_attributes(File file, const char* name) {
  struct stat status;
  if (::stat(name, &status) != 0) return false;
  // Owner and group first: giving a file away clears its set-user-ID bits. A
  // process that may not give it away (not root) keeps the file as its own.
  const bool owner_taken = ::fchown(file, status.st_uid, status.st_gid) == 0;
  (void)owner_taken;
  return ::fchmod(file, status.st_mode & 07777) == 0;
}

File create_temporary(const char* name, unsigned permissions) {
  install_interrupt_handlers();
  // No interrupt between the file's creation and its slot: it would leave the
  // file behind. One that comes meanwhile is handled once they are unblocked.
  const sigset_t interrupts = interrupt_set();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &interrupts, &previous);
  detail::TemporarySlot* slot = detail::fill_slot(name);
  File file = kNoFile;
  if (slot != nullptr) {
    file = open_retrying(name, kCreateFlags, permissions);
    if (file != kNoFile)
      detail::publish_slot(slot);
    else
      detail::free_slot(slot);
  }
  const int error = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return file;
}

void hold_interruptions() {
  const sigset_t interrupts = interrupt_set();
  sigprocmask(SIG_BLOCK, &interrupts, nullptr);
}

void release_interruptions() {
  const sigset_t interrupts = interrupt_set();
  sigprocmask(SIG_UNBLOCK, &interrupts, nullptr);
}

void forget_temporary(const char* name) {
  detail::forget_slot(name);
}

void end_at_once(int status) {
  detail::remove_pending([](const char* name) { ::unlink(name); });
  std::_Exit(status);
}

FileIdentity identify_destination(const char* name) {
  // POSIX lets a path follow at most 40 links.
  std::string path = name;
  bool missing = false;
  for (int hops = 0; hops < 40 && !missing; ++hops) {
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) return identity_of(status);
    missing = ::lstat(path.c_str(), &status) != 0;  // no link there: a file to be made
    if (missing) break;
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), &target[0], target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    if (target[0] == '/' || slash == std::string::npos) {
      path = target;
      continue;
    }
    path.resize(slash + 1);  // relative to the link's folder
    path += target;
  }
  if (!missing) return {};  // a loop of links
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat status;
  if (::stat(folder.c_str(), &status) != 0) return {};
  FileIdentity identity = identity_of(status);
  identity.missing = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return identity;
}

bool keep_copy(const char* name, const char* copy) {
  // A link refused by the seam fails with the plan's error, as a real one
  // would: EXDEV or EPERM takes the copy below.
  if (!fault_due("link") && ::link(name, copy) == 0) return true;
  // A file system without hard links (FAT): the bytes themselves.
  if (errno != EPERM && errno != EXDEV && errno != ENOTSUP && errno != EMLINK) return false;
  const File from = open_retrying(name, kReadFlags, 0);
  if (from == kNoFile) return false;
  const File to = open_retrying(copy, kCreateFlags, 0600);
  bool copied = to != kNoFile && take_attributes(to, name);
  char block[1 << 16];
  for (std::ptrdiff_t got = 1; copied && got > 0;) {
    got = read_some(from, block, sizeof block);
    copied = got >= 0;
    for (std::ptrdiff_t done = 0; copied && done < got;) {
      const std::ptrdiff_t written =
          write_some(to, block + done, static_cast<std::size_t>(got - done));
      copied = written > 0;
      done += written;
    }
  }
  const int error = errno;
  ::close(from);
  if (to != kNoFile && ::close(to) != 0) copied = false;
  if (!copied && to != kNoFile) ::unlink(copy);
  errno = error;
  return copied;
}

FolderLock lock_folder(bool wait, bool& busy) {
  busy = false;
  const File folder = open_retrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folder == kNoFile) return {};
  for (;;) {
    if (::flock(folder, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return {folder};
    if (errno != EINTR) break;
  }
  const int error = errno;
  busy = error == EWOULDBLOCK;
  ::close(folder);
  errno = error;
  return {};
}

void unlock_folder(FolderLock& lock) {
  if (lock.handle == -1) return;
  ::close(static_cast<int>(lock.handle));
  lock.handle = -1;
}

bool replace_file(const char* from, const char* to) {
  if (fault_due("rename")) return false;
  return std::rename(from, to) == 0;
}

bool remove_file(const char* name) {
  if (fault_due("remove")) return false;
  return ::unlink(name) == 0;
}

bool make_folder(const char* name) {
  if (fault_due("create")) return false;
  return ::mkdir(name, 0777) == 0;
}

bool remove_folder(const char* name) {
  if (fault_due("remove")) return false;
  return ::rmdir(name) == 0;
}

// rename() takes the place of an empty folder of the new name: refused
// here, as on Windows.
bool rename_folder(const char* from, const char* to) {
  if (fault_due("rename")) return false;
  if (kind_of_name(to) != NameKind::kMissing) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from, to) == 0;
}

bool is_folder(const char* name) {
  struct stat status {};
  return ::stat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

bool enter_folder(const char* folder) {
  return ::chdir(folder) == 0;
}

std::vector<std::string> names_in_folder() {
  std::vector<std::string> names;
  DIR* folder = ::opendir(".");
  if (folder == nullptr) return names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(folder);
  return names;
}

bool flush_folder(const char* name) {
  if (fault_due("flush")) return false;
  if (!flush_wanted()) return true;
  const File folder = open_retrying(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folder == kNoFile) return false;
  const bool flushed = ::fsync(folder) == 0;
  const int error = errno;
  ::close(folder);
  errno = error;
  return flushed;
}

std::string absolute_name(const char* name) {
  if (name[0] == '/') return name;
  std::string folder(256, '\0');
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  if (folder.back() != '/') folder += '/';
  return folder + name;
}

unsigned long process_id() {
  return static_cast<unsigned long>(::getpid());
}

}  // namespace meldotub::platform
