// Everything meldotub asks of its host, in one place: files by name and by
// handle, the standard streams, the identity of files, the atomic replacement
// of a file and the system's words for an error. platform_posix.cpp and
// platform_windows.cpp implement it; the build picks one. No other source
// tests which host it runs on.
//
// Every file is handled in binary mode on every host: line-end translation is
// the streams' own business, never the C library's.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Marks a function whose argument number `text` is a printf format and whose
// values start at argument number `values`, so that the compiler checks every call. MinGW's GCC
// takes plain `printf` to mean the Microsoft runtime's, which knows no %zu;
// the build gives MinGW its own printf family (__USE_MINGW_ANSI_STDIO), whose
// checks are gnu_printf's.
#if defined(__MINGW32__) && !defined(__clang__)
#define MELDOTUB_PRINTF_FORMAT(text, values) __attribute__((format(gnu_printf, text, values)))
#elif defined(__GNUC__)
#define MELDOTUB_PRINTF_FORMAT(text, values) __attribute__((format(printf, text, values)))
#else
#define MELDOTUB_PRINTF_FORMAT(text, values)
#endif

namespace meldotub::platform {

/// A file open for reading or writing: a small integer, as the C library's
/// descriptors are on every host we build for.
using File = int;
constexpr File kNoFile = -1;

/// The cause of the last refusal of a call below (an errno value).
int last_error();

/// The system's words for `error`, e.g. "No such file or directory".
std::string error_message(int error);

/// Opens an existing file for reading. kNoFile when refused. A name that is a
/// folder is refused on hosts that cannot open one, and read as EISDIR where
/// they can.
File open_for_reading(const char* name);

/// Creates a file, or empties an existing one, for writing; a link is written
/// through. kNoFile when refused; a folder of that name gives EISDIR.
File open_for_writing(const char* name);

/// Reads up to `count` bytes: how many were read, 0 at the end, -1 when
/// refused. An interrupted read is retried.
std::ptrdiff_t read_some(File file, void* bytes, std::size_t count);

/// Writes up to `count` bytes: how many were written, -1 when refused. An
/// interrupted write is retried.
std::ptrdiff_t write_some(File file, const void* bytes, std::size_t count);

/// Releases a file; false when the system reports a failure (the file is
/// released all the same).
bool release(File file);

/// Forces what was written to `file` onto the storage device.
bool flush_to_storage(File file);

File standard_output_file();
File standard_error_file();

/// Makes the process safe to run: descriptors 0 to 2 open (a closed one
/// would be taken by a data file, which would then receive the marks or the
/// messages), standard output and error in binary mode, and a write to a
/// pipe whose reader has gone, or past the file size limit (ulimit -f), a
/// refused write rather than the end of the process.
void prepare_standard_streams();

/// Standard output and error carry every byte as it is written, LF included:
/// no host turns a line end into CR LF behind the program's back.
void use_binary_standard_streams();

/// True when standard output and standard error lead to one place: one
/// console, one file, one pipe.
bool standard_output_shares_error();

/// Which file a name or handle leads to, through any link.
struct FileIdentity {
  bool known = false;  // false when the name leads to no file
  std::uint64_t device = 0;
  std::uint64_t file = 0;  // or the folder `missing` would be made in
  std::string missing;     // the last name of a file not there yet
};
FileIdentity identify(const char* name);
FileIdentity identify(File file);

/// Which file a write through `name` reaches: the file it leads to, through
/// any link, or where no file is, the folder and name that write would create
/// after following every symbolic link, dangling ones included. Not known
/// when the name cannot lead to a file (a missing folder, a loop of links).
FileIdentity identify_destination(const char* name);

/// True when both are known and are the same file.
bool same_file(const FileIdentity& a, const FileIdentity& b);

/// What stands under a name, links not followed.
enum class NameKind { kMissing, kRegularFile, kOther };
NameKind kind_of_name(const char* name);

/// True when `name` is a folder, through any link.
bool is_folder(const char* name);

/// True when this process may write the existing file `name`; otherwise
/// false, and last_error() tells why (EACCES for a read-only file).
bool may_write(const char* name);

/// Gives `file`, which this process created, the permission bits of the
/// existing file `name` and, where the host lets this process, its owner and
/// group. False when the bits could not be read or given.
bool take_attributes(File file, const char* name);

/// Creates a new file for writing that must not exist yet (kNoFile, EEXIST
/// among the causes, when refused), `permissions` POSIX mode bits less what
/// the host's file-creation mask takes away; and has it removed should the
/// process be interrupted before forget_temporary(name): by SIGINT, SIGTERM,
/// SIGHUP or SIGQUIT on POSIX hosts, which then end the process as they would have (exit
/// status 128 + n), by Ctrl-C, Ctrl-Break or the closing of its console on
/// Windows. A signal that the process ignores or handles itself is left as it
/// is. `name` is copied into a slot of the platform layer's own, which the
/// interrupt handlers read. At most kMaxTemporaries are pending at once;
/// beyond, kNoFile with EMFILE; a name of 4096 characters or more, kNoFile
/// with ENAMETOOLONG.
File create_temporary(const char* name, unsigned permissions);
constexpr int kMaxTemporaries = 8;

/// Holds back the interrupts create_temporary answers until
/// release_interruptions, so that a few steps that belong together (renaming
/// a run's outputs into place) are all taken; one that comes meanwhile takes
/// effect afterwards. On Windows, where the console's handler runs on a thread
/// of its own, that thread waits meanwhile.
void hold_interruptions();
void release_interruptions();

/// The file create_temporary made under `name` has been renamed or removed:
/// an interrupt no longer removes it.
void forget_temporary(const char* name);

/// Ends the process at once with `status`, as an interrupt would: the files
/// create_temporary made that are still pending are removed, and nothing
/// else runs (no destructor, no buffer handed over). For a run that cannot
/// go on, memory having run out.
[[noreturn]] void end_at_once(int status);

/// Gives the existing file `name` a second name, `copy`, which must not exist:
/// a hard link where the file system has them, else a copy of its bytes.
/// False, and no `copy` left, when refused.
bool keep_copy(const char* name, const char* copy);

/// A lock held on the current folder (lock_folder), or none.
struct FolderLock {
  std::intptr_t handle = -1;  // -1: none
};

/// Keeps other runs of meldotub out of the current folder, whatever the
/// file they convert: a lock the system drops when the process ends, however
/// it ends, so no crash leaves it behind (an advisory lock on the folder; on
/// Windows, which locks no folder, a mutex named by the folder's volume and
/// file index). With `wait`, waits until the lock is free. None when
/// refused, and `busy` then tells whether another run holds it.
FolderLock lock_folder(bool wait, bool& busy);

/// Gives the lock up.
void unlock_folder(FolderLock& lock);

/// Replaces `to` by `from` in one step: whoever opens `to` sees the old file
/// or the new one, never neither and never a part. Gives false, `to`
/// unchanged, when refused.
bool replace_file(const char* from, const char* to);

/// Removes a file; false when refused.
bool remove_file(const char* name);

/// Makes a new, empty folder; false when refused (EEXIST where a name
/// stands).
bool make_folder(const char* name);

/// Removes an empty folder; false when refused.
bool remove_folder(const char* name);

/// Renames folder `from` to `to`, where no name stands, in one step; false,
/// both unchanged, when refused.
bool rename_folder(const char* from, const char* to);

/// The names in the current folder, "." and ".." left out; empty when it
/// cannot be read.
std::vector<std::string> names_in_folder();

/// Forces the entries of the current folder, or of the folder `name` in it,
/// (the files made and renamed there) onto the storage device; false when
/// refused. Where the host keeps them safe itself (NTFS journals its
/// metadata), true.
bool flush_folder(const char* name = ".");

/// Makes `folder` the current working directory; false when refused.
bool enter_folder(const char* folder);

/// The name that leads to the same file as `name` from any current
/// directory: a relative name joined to the current directory. Empty when
/// the current directory cannot be told.
std::string absolute_name(const char* name);

/// The number that tells this process from others running at the same time.
unsigned long process_id();

/// For tests, the seam where file-system calls are made to fail: with a plan
/// in place, every open, create, read, write (of a file other than standard
/// output and error), flush, release, rename, removal and copy counts, and the
/// `fail_at`-th is refused with `error` instead of being made. Of the
/// process's state, only this slot and the interrupt handlers' are global.
struct FaultPlan {
  std::uint64_t calls = 0;    // counted so far
  std::uint64_t fail_at = 0;  // 0: none
  int error = EIO;
  const char* failed = "";  // which call was refused
  /// The `fail_at`-th call ends the process at once instead, with
  /// kKilledStatus, as a kill would: nothing is flushed, nothing undone. For
  /// a test that forks a child to be killed.
  bool kill = false;
  /// False: a flush counts and may be refused, but does not wait for the
  /// storage device. For sweeps that repeat a run thousands of times, where
  /// what the device keeps through a power cut is not what they test.
  bool durable = true;
};
void plan_faults(FaultPlan* plan);

/// The status of a process the plan killed: a shell's for SIGKILL.
constexpr int kKilledStatus = 128 + 9;

/// True when the plan refuses this call, named `call`; errno is then set.
bool fault_due(const char* call);

/// Whether a flush must reach the storage device: false only under a plan
/// that is not `durable`.
bool flush_wanted();

}  // namespace meldotub::platform
