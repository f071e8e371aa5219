// The exit statuses of both programs, one enum: each program's manual page
// says what each means for it. A run ended by signal n gives 128 + n.
#pragma once

namespace meldotub {

enum ExitStatus : int {
  // meldotub: converted, and the stream leaves exactly the firmware;
  // meldotub-check: the stream programs exactly the firmware.
  kSucceeded = 0,
  // meldotub: not converted, every output as it was; meldotub-check: the
  // stream does not program the firmware, or a problem was found. Both:
  // standard output refused the help, the version or the report.
  kFailed = 1,
  // meldotub: wrong usage, nothing touched; meldotub-check: wrong usage, or
  // the check could not be made (a file not read or written).
  kNotDone = 2,
  // meldotub only: converted, but the flash differs or the file is not valid.
  kNotFaithful = 3,
  // meldotub only: the outputs are in place, but the system refused to force
  // the folder's renames onto the storage device: a power cut may undo them.
  kNotOnStorage = 4,
};

}  // namespace meldotub
