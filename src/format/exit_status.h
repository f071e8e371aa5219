// The exit statuses of the two programs, each program's by its own names:
// the same number means different things in each, as each manual page says.
// A run ended by signal n gives 128 + n.
#pragma once

namespace meldotub {

/// meldotub's.
enum ExitStatus : int {
  // Converted, and the stream leaves exactly the firmware.
  kSucceeded = 0,
  // Not converted, every output as it was; or standard output refused the
  // help or the version.
  kNotConverted = 1,
  // Wrong usage, nothing touched.
  kWrongUsage = 2,
  // Converted, but the flash differs or the file is not valid.
  kNotFaithful = 3,
  // The outputs are in place, but the system refused to force the folder's
  // renames onto the storage device: a power cut may undo them.
  kNotOnStorage = 4,
};

/// meldotub-check's.
enum CheckStatus : int {
  // The stream programs exactly the firmware, and no problem was found.
  kProgramsExactly = 0,
  // It does not, or a problem was found; or standard output refused the
  // report, the help, the version or the parts.
  kDoesNotProgram = 1,
  // Wrong usage, or the check could not be made (a file not read or
  // written, memory run out).
  kCheckNotMade = 2,
};

}  // namespace meldotub
