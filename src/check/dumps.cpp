#include "check/dumps.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "device/flash_dump.h"
#include "format/file_names.h"
#include "io/outputs_apart.h"
#include "io/replacement.h"
#include "io/streams.h"
#include "io/voice.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

bool ends_in_hex(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ending = name.substr(name.size() - 4);
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ending == ".hex";
}

}  // namespace

const Dump& dump_of(const CheckOptions& options, MemoryId memory) {
  struct Named {
    const char* option;
    Dump CheckOptions::*dump;
  };
  constexpr Named kDumps[] = {{"--dump-flash", &CheckOptions::flash_dump},
                              {"--dump-eeprom", &CheckOptions::eeprom_dump},
                              {"--dump-fuses", &CheckOptions::fuses_dump}};
  static const Dump kNone;
  for (const Named& named : kDumps)
    if (std::strcmp(kMemories[memory].dump_option, named.option) == 0) return options.*named.dump;
  return kNone;
}

bool dumps_may_replace(const CheckOptions& options) {
  std::vector<RunFile> dumps;
  std::vector<const Memory*> rows;
  for (const Memory& row : kMemories) {
    const Dump& dump = dump_of(options, row.id);
    // The settings share one file.
    if (dump.file.empty() || (!rows.empty() && &dump_of(options, rows.back()->id) == &dump))
      continue;
    dumps.push_back(output_file(dump.file.c_str(), dump.path.c_str()));
    rows.push_back(&row);
  }
  if (dumps.empty()) return true;
  const Clash clash = first_clash({input_file(options.hex_file.c_str(), options.hex_file.c_str()),
                                   input_file(kBitStreamFile, kBitStreamFile)},
                                  dumps);
  if (clash.with == nullptr) return true;
  const char* name = dumps[clash.output].name;
  tell_as(kMeldotubCheck, cannot("write", name,
                                 clash.with_output ? text_of("it is the %s dump %s too",
                                                             rows[clash.earlier]->name, clash.with)
                                                   : text_of("it is %s itself", clash.with)));
  return false;
}

namespace {

// Writes the memory: as Intel HEX, with `written` only the bytes it marks;
// raw, every byte, so that each keeps its place.
bool write_dump_file(const Dump& dump, const std::string& bytes);

bool write_dump(const Dump& dump, const std::vector<std::uint8_t>& memory, std::uint32_t base,
                const ByteBits* written) {
  if (dump.file.empty()) return true;
  return write_dump_file(dump, ends_in_hex(dump.file) ? intel_hex_of_memory(memory, base, written)
                                                      : std::string(memory.begin(), memory.end()));
}

// Writes `bytes` as the dump's file.
bool write_dump_file(const Dump& dump, const std::string& bytes) {
  const std::string& name = dump.file;
  OutputFile output;
  const auto out = open_output<BinaryWriter>(output, dump.path.c_str());
  if (!out) {
    tell_as(kMeldotubCheck, cannot(out.failure, name));
    return false;
  }
  write_bytes(*out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Written aside, it takes the place of the file of its name as meldotub's
  // outputs do, or leaves that file as it was.
  Replacement replacement;
  const bool in_place = close(out.get()) && !put_in_place(replacement, output);
  finish(replacement, in_place);
  if (in_place) return true;
  const Failure failure = has_failed(*out) ? failure_of(*out) : replacement.failure;
  tell_as(kMeldotubCheck, cannot(failure, name));
  return false;
}

}  // namespace

bool write_dump(const Dump& dump, const std::vector<std::uint8_t>& memory, std::uint32_t base) {
  return write_dump(dump, memory, base, nullptr);
}

bool write_dump(const Dump& dump, const Memory& row, const MemoryCells& cells) {
  return write_dump(dump, all_bytes(cells.bytes), row.hex.base,
                    row.settings ? &cells.written : nullptr);
}

bool write_settings_dump(const Dump& dump, const DeviceModel& device) {
  if (dump.file.empty()) return true;
  // Each memory's Intel HEX ends with the end-of-file record: one ends them all.
  constexpr const char* kEndOfFile = ":00000001FF\r\n";
  std::string text;
  for (const Memory& row : kMemories) {
    if (!row.settings) continue;
    const MemoryCells& cells = device.memory[row.id];
    text += intel_hex_of_memory(all_bytes(cells.bytes), row.hex.base, &cells.written);
    text.resize(text.size() - std::string(kEndOfFile).size());
  }
  return write_dump_file(dump, text + kEndOfFile);
}

}  // namespace meldotub
