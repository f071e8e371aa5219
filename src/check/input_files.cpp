/*
 * Reads meldotub-check's inputs: the firmware file into a HexImage, the unit's serial number into
 * that image, and the bit stream file fed block by block into a StreamCheck, plus a check for a
 * meldotub journal left behind. Each public function tells its own failure under kMeldotubCheck
 * and gives false, so a caller only has to stop.
 */
#include "check/input_files.h"

#include <cstddef>

#include "format/file_names.h"
#include "hex/elf_reader.h"
#include "hex/serial_number.h"
#include "io/journal.h"
#include "io/streams.h"
#include "io/voice.h"

namespace meldotub {
namespace {

// Feeds the bit stream to `stream` in blocks as it is read, every byte as
// the file holds it. Gives what failed, or no failure.
Failure play_file(const char* name, StreamCheck& stream) {
  const auto in = open_reader(name);
  if (!in) return in.failure;
  for (;;) {
    std::size_t count = 0;
    const unsigned char* bytes = read_block(*in, count);
    // A block of zero bytes ends the loop whether the input ran out or failed; failure_of after
    // the close tells which.
    if (count == 0) break;
    feed(stream, bytes, count);
  }
  close(in.get());
  return failure_of(*in);
}

// True when nothing failed; else tells what failed on `file`, and false.
bool succeeded(const Failure& failure, const char* file) {
  if (!failure) return true;
  tell_as(kMeldotubCheck, cannot(failure, file));
  return false;
}

}  // namespace

bool read_hex_input(const char* name, const Part& part, HexImage& image) {
  std::string refusal;
  const Failure failure =
      read_firmware_file(name, part.flash_bytes, &part != &kGenericDevice, image, refusal);
  if (!succeeded(failure, name)) return false;
  if (refusal.empty()) return true;
  tell_as(kMeldotubCheck, cannot("read", name, refusal));
  return false;
}

bool put_unit_serial(const CheckOptions& options, HexImage& image) {
  // A serial of zero bytes leaves the image as it was read.
  if (options.serial.bytes == 0) return true;
  // The place is checked before put_serial writes, so a fault leaves the image unchanged.
  const std::string fault = place_not_in_file(options.serial, image);
  if (!fault.empty()) {
    tell_as(kMeldotubCheck, image.file + ": " + fault);
    return false;
  }
  put_serial(image, options.serial, options.first);
  return true;
}

bool play_stream_input(StreamCheck& stream) {
  return succeeded(play_file(kBitStreamFile, stream), kBitStreamFile);
}

bool outputs_settled() {
  if (!journal_found()) return true;
  tell_as(kMeldotubCheck, std::string(kJournalFile) +
                              ": a run of meldotub was stopped while it put its outputs in "
                              "place, so they may be a mix of old and new; run meldotub again "
                              "in this folder (which says so where the journal is not its own), "
                              "then check");
  return false;
}

}  // namespace meldotub
