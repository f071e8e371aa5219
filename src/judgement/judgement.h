// What a bit stream leaves in each memory against what MELDOTUB.HEX defines
// there: one comparison, by the memories' rows, that meldotub's verdict and
// meldotub-check's report both make, so that the two cannot count apart.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "device/memories.h"
#include "device/serial_programming.h"
#include "hex/hex_reader.h"

namespace meldotub {

struct MemoryComparison {
  /// Bytes of the memory whose value differs from what the file asks (its
  /// data, 0xFF where it defines none), and the first.
  std::size_t differing = 0;
  std::size_t first_differing = 0;
  /// Bytes the file defines that the stream leaves unwritten, and the first.
  /// Of the flash, not those it defines as 0xFF once the stream has erased
  /// the chip: Chip Erase leaves them so.
  std::size_t unwritten = 0;
  std::size_t first_unwritten = 0;
  /// Bytes the file defines past the part's memory, and the first.
  std::size_t beyond = 0;
  std::size_t first_beyond = 0;
  /// Whether the stream writes the memory at all, and whether the file has
  /// data for it.
  bool written = false;
  bool has_data = false;
};

/// Whether byte `at` of `memory` (within the part's) differs from what the
/// file asks. A fuse or lock byte counts only where the file defines it, in
/// the bits the chip keeps; left unwritten, only where Chip Erase does not
/// leave it so (a lock byte of every lock bit 1): the chip keeps what it had.
bool byte_differs(const HexImage& image, const DeviceModel& device, MemoryId memory,
                  std::size_t at);

/// Whether any byte of `memory` from `first` to `last` (within the part's)
/// differs from what the file asks.
bool differs_between(const HexImage& image, const DeviceModel& device, MemoryId memory,
                     std::uint64_t first, std::uint64_t last);

/// Compares every memory of `device` with `image`, read for the same part.
std::array<MemoryComparison, kMemoryCount> compare_memories(const HexImage& image,
                                                            const DeviceModel& device);

/// What is wrong with a bit stream itself, as decoded and played.
enum class StreamFault {
  kStrayByte,     // a byte neither 0x00 nor 0xFF
  kLeftoverBits,  // not a whole number of instructions
  kNoTrailer,     // no trailer 0xFF at its end
  kUnknown,       // an instruction the device does not know
  kBeforeEnable,  // changes before Programming Enable, ignored
  kNoChipErase,   // it writes flash pages, but never erases the chip
  kLoadedTwice,   // a page buffer byte loaded twice before its page write
  kLost,          // instructions that come while the chip is busy
  kTooFast,       // a bit rate the chip's clock cannot follow
  kCount
};

/// Whether the stream has `fault`. `clock`: the stream played in time, or
/// null.
bool has_fault(StreamFault fault, const StreamDecoder& decoder, const DeviceModel& device,
               const WireClock* clock);

/// What a bit stream comes to against MELDOTUB.HEX: whether it programs
/// exactly the firmware in it, and if not, why. meldotub's exit status and
/// meldotub-check's verdict are both this.
struct Judgement {
  std::array<MemoryComparison, kMemoryCount> memories;
  /// The flash as the file defines it, no byte it defines left unwritten:
  /// the layout problems, which predict how the input-order conversion
  /// misplaces data, did not come about.
  bool flash_matches = false;
  /// The file's signature (avr-libc's SIGNATURE_*) is not the part's: it is
  /// built for another chip. Counted among the file's problems.
  bool signature_differs = false;
  /// The file's problems that count, and the stream's faults.
  std::uint64_t hex_problems = 0;
  std::uint64_t stream_faults = 0;
  /// The file holds data, if only where no stream can program it.
  bool has_data = false;
  /// A file well formed but without data: its stream only erases the chip,
  /// which is no firmware programmed.
  bool no_data = false;
  /// The cure for each memory past the flash that the stream leaves out
  /// where the file's data would change the chip: the options that write it
  /// ("--eeprom", and on the generic device "--part NAME --fuses"). Empty
  /// where nothing is to cure: a lock byte as Chip Erase leaves it needs no
  /// --fuses, which would not write it.
  std::array<std::string, kMemoryCount> cure;
};

/// Judges the stream played on `device` (and in time on `clock`, if given)
/// against `image`. `untimed`: the same stream played without regard to
/// time, if it was played in time; where it leaves the flash as the file
/// says, the layout of the records did no harm, whatever time lost.
Judgement judge_stream(const HexImage& image, const StreamDecoder& decoder,
                       const DeviceModel& device, const WireClock* clock,
                       const DeviceModel* untimed = nullptr);

/// Every memory's cure, each option once, in the memories' order: "--eeprom
/// --part NAME --fuses"; empty for none. `before`: options that come first
/// ("--by-address"), none of them repeated.
std::string cure_options(const Judgement& judgement, const std::string& before = std::string());

/// The flash's bytes that the file defines and the stream leaves unwritten:
/// "3 bytes that MELDOTUB.HEX defines are left unwritten, the first at flash
/// 0x0040"; as a finding of the report, "... defines left unwritten, the
/// first at flash 0x0040 (line 5)".
std::string unwritten_text(const HexImage& image, const MemoryComparison& flash, bool as_finding);

/// The first `most` of `lines`, then "and N more" for the rest and `more`
/// besides (findings counted but not kept), if any.
std::vector<std::string> first_of(const std::vector<std::string>& lines, std::size_t most,
                                  std::uint64_t more);

/// What the file's signature says, or empty where it has none: "the
/// firmware is built for the atmega328p (signature 1E 95 0F)", and where
/// `part` is another chip, ", not for the attiny13 (1E 90 07)".
std::string signature_text(const HexImage& image, const Part* part);

/// Whether a problem of `kind` counts against the file, given the judgement.
bool counts_against_file(const Judgement& judgement, ProblemKind kind);

/// The findings of a judgement: 0 when the stream programs exactly the
/// firmware in the file.
std::uint64_t findings(const Judgement& judgement);

/// The bytes that differ in `memory`, data beyond the part's counted among
/// them.
inline std::size_t differing(const Judgement& judgement, MemoryId memory) {
  return judgement.memories[memory].differing + judgement.memories[memory].beyond;
}

/// `count` bytes of `memory` as the messages count them, and the verb:
/// "1 byte of flash differs", "3 bytes of EEPROM differ", "3 fuse bytes
/// differ", "1 lock byte differs".
std::string differing_text(MemoryId memory, std::uint64_t count);

/// `count` bytes of `memory` as the messages count them: "1 byte of flash",
/// "2 fuse bytes".
std::string bytes_text(MemoryId memory, std::uint64_t count);

/// A file's data for `memory`, in messages: "EEPROM data", "fuse data".
const char* data_text(MemoryId memory);

/// What the file asks of address `at` of `memory`, for a finding:
/// "MELDOTUB.HEX holds 0x12 (line 3)" or "MELDOTUB.HEX defines nothing
/// there (0xFF)", the file as `image` names it.
std::string held_text(const HexImage& image, MemoryId memory, std::size_t at);

}  // namespace meldotub
