// The host calls of Windows, through the C runtime's descriptors where they
// serve and the Win32 API where they do not (file identity, folders,
// replacement). Errors of Win32 calls are turned into errno values, so that
// callers see one kind of cause and the messages of POSIX systems.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/temporaries.h"

namespace meldotub::platform {
namespace {

constexpr int kReadFlags = _O_RDONLY | _O_BINARY | _O_NOINHERIT;
constexpr int kWriteFlags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT;
// The C runtime reads and writes at most INT_MAX bytes a call.
constexpr std::size_t kLargestTransfer = 1u << 30;

// The errno value closest to a Win32 error code, for error_message.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

// Records the cause of a refused Win32 call where last_error finds it.
bool refused() {
  errno = errno_of(GetLastError());
  return false;
}

bool is_folder(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileInformationByHandle(handle, &information) != 0 &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

HANDLE handle_of(File file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

// Opens an existing file or folder with `access`, shared every way, so that
// it hinders no other program; INVALID_HANDLE_VALUE when refused.
HANDLE open_shared(const char* name, DWORD access, DWORD flags) {
  const HANDLE handle =
      CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, flags, nullptr);
  return handle;
}

// A C runtime descriptor that owns `handle`, for reading; kNoFile, the
// handle closed, when refused.
File read_descriptor_of(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) {
    refused();
    return kNoFile;
  }
  const File file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (file == kNoFile) CloseHandle(handle);
  return file;
}

// A folder opened as a file, as POSIX systems open one for reading: every
// read of it is then refused with EISDIR (read_some), and the messages read
// as they do there ("cannot read MELDOTUB.HEX: Is a directory").
File open_folder(const char* name) {
  return read_descriptor_of(open_shared(name, FILE_LIST_DIRECTORY, FILE_FLAG_BACKUP_SEMANTICS));
}

// Windows refuses to open a folder as a file with "Permission denied"; say
// what POSIX systems say, so that the message is the same everywhere.
File open_file(const char* name, int flags, int permissions) {
  if (fault_due("open")) return kNoFile;
  const int fd = _open(name, flags, permissions);
  if (fd < 0 && errno == EACCES && platform::is_folder(name)) errno = EISDIR;
  return fd;
}

FileIdentity identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information))
    return {};
  return {true, information.dwVolumeSerialNumber,
          static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow,
          std::string()};
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// Whether two handles lead to one kernel object: one pipe, one file opened
// once. Windows 10 and Wine have the call; older systems answer false.
bool same_object(HANDLE a, HANDLE b) {
  using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
  const HMODULE kernel = GetModuleHandleA("kernelbase.dll");
  if (kernel == nullptr) return false;
  // Through void (*)(), the one cast of a function pointer GCC takes as deliberate.
  const auto compare = reinterpret_cast<Compare>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "CompareObjectHandles")));
  return compare != nullptr && compare(a, b) != 0;
}

// Set while a run puts its outputs in place: the handler waits meanwhile.
std::atomic<bool> holding_interruptions{false};

BOOL WINAPI remove_temporaries(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  while (holding_interruptions.load()) Sleep(10);
  // The files are shared for deletion: each goes once its last handle does,
  // when the process ends.
  detail::remove_pending([](const char* name) { DeleteFileA(name); });
  return FALSE;  // the default handler ends the process, as it would have
}

}  // namespace

File open_for_reading(const char* name) {
  const File file = open_file(name, kReadFlags, 0);
  if (file == kNoFile && errno == EISDIR) return open_folder(name);
  return file;
}

File open_for_writing(const char* name) {
  return open_file(name, kWriteFlags, _S_IREAD | _S_IWRITE);
}

std::ptrdiff_t read_some(File file, void* bytes, std::size_t count) {
  if (fault_due("read")) return -1;
  const int got = _read(file, bytes,
                        static_cast<unsigned>(count < kLargestTransfer ? count : kLargestTransfer));
  if (got < 0 && is_folder(handle_of(file))) errno = EISDIR;
  return got;
}

std::ptrdiff_t write_some(File file, const void* bytes, std::size_t count) {
  if (file > 2 && fault_due("write")) return -1;
  return _write(file, bytes,
                static_cast<unsigned>(count < kLargestTransfer ? count : kLargestTransfer));
}

bool release(File file) {
  if (fault_due("release")) {
    const int error = errno;
    _close(file);  // a refused release still lets the file go
    errno = error;
    return false;
  }
  return _close(file) == 0;
}

bool flush_to_storage(File file) {
  if (fault_due("flush")) return false;
  if (!flush_wanted()) return true;
  return _commit(file) == 0;
}

File standard_output_file() {
  return 1;
}

File standard_error_file() {
  return 2;
}

void prepare_standard_streams() {
  // The runtime keeps descriptors 0 to 2 for the standard streams even when
  // the process has none, and Windows raises no signal for a pipe without a
  // reader: binary mode is all there is to do.
  use_binary_standard_streams();
}

void use_binary_standard_streams() {
  // Our own CR LF and nothing more: in text mode the runtime would turn each
  // LF into CR LF, the CR LF of a mark into CR CR LF.
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

bool standard_output_shares_error() {
  const HANDLE out = handle_of(1);
  const HANDLE err = handle_of(2);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) return false;
  // A process has one console at most.
  if (is_console(out) || is_console(err)) return is_console(out) && is_console(err);
  // One pipe or one opening of a file (2>&1), or one file opened twice.
  return out == err || same_object(out, err) || same_file(identity_of(out), identity_of(err));
}

FileIdentity identify(const char* name) {
  // Zero access rights: enough to learn the identity of any file or folder,
  // whoever holds it open. Links, hard or symbolic, lead to their target.
  const HANDLE handle = open_shared(name, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const FileIdentity identity = identity_of(handle);
  CloseHandle(handle);
  return identity;
}

FileIdentity identify(File file) {
  return identity_of(handle_of(file));
}

NameKind kind_of_name(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return NameKind::kMissing;
  const DWORD not_plain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  return (attributes & not_plain) == 0 ? NameKind::kRegularFile : NameKind::kOther;
}

bool may_write(const char* name) {
  // Windows keeps one such permission, for everyone: the read-only attribute.
  return _access(name, 2) == 0;
}

bool take_attributes(File, const char*) {
  // The one permission a Windows file has, not read-only, it has already: an
  // existing file is replaced only when may_write allows it.
  return true;
}

File create_temporary(const char* name, unsigned permissions) {
  if (fault_due("open")) return kNoFile;
  static const bool handler_installed = SetConsoleCtrlHandler(remove_temporaries, TRUE) != 0;
  (void)handler_installed;
  detail::TemporarySlot* slot = detail::fill_slot(name);
  if (slot == nullptr) return kNoFile;
  // Shared for deletion, so that the console handler can remove it while it
  // is open; created new, never opened if it exists.
  const DWORD attributes =
      (permissions & 0200u) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  const HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    detail::free_slot(slot);
    return kNoFile;
  }
  const File file = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (file < 0) {
    CloseHandle(handle);
    DeleteFileA(name);
    detail::free_slot(slot);
    errno = EMFILE;
    return kNoFile;
  }
  detail::publish_slot(slot);
  return file;
}

void hold_interruptions() {
  holding_interruptions.store(true);
}

void release_interruptions() {
  holding_interruptions.store(false);
}

void forget_temporary(const char* name) {
  detail::forget_slot(name);
}

void end_at_once(int status) {
  // The files are shared for deletion: each goes once its last handle does,
  // when the process ends.
  detail::remove_pending([](const char* name) { DeleteFileA(name); });
  std::_Exit(status);
}

std::string absolute_name(const char* name) {
  std::string full(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameA(name, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::string();
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the room it needs, its terminating zero included
  }
}

FileIdentity identify_destination(const char* name) {
  const FileIdentity existing = identify(name);
  if (existing.known) return existing;
  // A name not there yet: its folder, and the name, in one case, as Windows
  // compares names.
  char full[MAX_PATH];
  char* last = nullptr;
  const DWORD length = GetFullPathNameA(name, MAX_PATH, full, &last);
  if (length == 0 || length >= MAX_PATH || last == nullptr) return {};
  std::string missing = last;
  for (char& character : missing)
    if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 'a' + 'A');
  *last = '\0';
  FileIdentity identity = identify(full);
  if (!identity.known) return {};
  identity.missing = missing;
  return identity;
}

bool keep_copy(const char* name, const char* copy) {
  if (fault_due("link")) return false;
  if (CreateHardLinkA(copy, name, nullptr) != 0) return true;
  // A file system without hard links (FAT): the bytes themselves.
  return CopyFileA(name, copy, TRUE) != 0 || refused();
}

FolderLock lock_folder(bool wait, bool& busy) {
  busy = false;
  // Windows locks no folder: a mutex named by the folder's identity stands in
  // for the lock, the same whatever name the folder is reached by and
  // whatever file is converted; the system releases it when the process ends.
  const HANDLE folder = open_shared(".", FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (folder == INVALID_HANDLE_VALUE) {
    refused();
    return {};
  }
  const FileIdentity identity = identity_of(folder);
  CloseHandle(folder);
  if (!identity.known) {
    refused();
    return {};
  }
  char name[64];
  std::snprintf(name, sizeof name, "Local\\meldotub-folder-%llx-%llx",
                static_cast<unsigned long long>(identity.device),
                static_cast<unsigned long long>(identity.file));
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (mutex == nullptr) {
    refused();
    return {};
  }
  // A run that ended without giving the lock up leaves it abandoned: taken.
  const DWORD waited = WaitForSingleObject(mutex, wait ? INFINITE : 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
    return {reinterpret_cast<std::intptr_t>(mutex)};
  busy = waited == WAIT_TIMEOUT;
  CloseHandle(mutex);
  errno = busy ? EWOULDBLOCK : EIO;
  return {};
}

void unlock_folder(FolderLock& lock) {
  if (lock.handle == -1) return;
  const HANDLE mutex = reinterpret_cast<HANDLE>(lock.handle);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  lock.handle = -1;
}

bool replace_file(const char* from, const char* to) {
  if (fault_due("rename")) return false;
  // Unlike the C library's rename, this replaces an existing file.
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return true;
  refused();
  // A folder in the way: what rename says on POSIX systems.
  if (errno == EACCES && platform::is_folder(to)) errno = EISDIR;
  return false;
}

bool remove_file(const char* name) {
  if (fault_due("remove")) return false;
  return DeleteFileA(name) != 0 || refused();
}

bool make_folder(const char* name) {
  if (fault_due("create")) return false;
  return CreateDirectoryA(name, nullptr) != 0 || refused();
}

bool remove_folder(const char* name) {
  if (fault_due("remove")) return false;
  return RemoveDirectoryA(name) != 0 || refused();
}

// MOVEFILE_REPLACE_EXISTING is refused for folders: a name in the way is
// refused with it left out.
bool rename_folder(const char* from, const char* to) {
  if (fault_due("rename")) return false;
  return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != 0 || refused();
}

bool is_folder(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool enter_folder(const char* folder) {
  return _chdir(folder) == 0;
}

std::vector<std::string> names_in_folder() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA("*", &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found) != 0);
  FindClose(search);
  return names;
}

// NTFS journals its metadata, the renames among it: nothing to force. The
// call still counts with the fault seam, as on every host.
bool flush_folder(const char*) {
  return !fault_due("flush");
}

unsigned long process_id() {
  return GetCurrentProcessId();
}

}  // namespace meldotub::platform
