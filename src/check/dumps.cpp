#include "check/dumps.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "device/flash_dump.h"
#include "format/file_names.h"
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

bool dumps_may_replace(const CheckOptions& options) {
  const Dump& flash = options.flash_dump;
  const Dump& eeprom = options.eeprom_dump;
  // Each dump is followed to the file it will make or replace, through every
  // link, a dangling one too: two dumps into one file would lose the first.
  if (!flash.file.empty() && !eeprom.file.empty() &&
      platform::same_file(platform::identify_destination(flash.path.c_str()),
                          platform::identify_destination(eeprom.path.c_str()))) {
    tell_as(kMeldotubCheck,
            cannot("write", eeprom.file, "it is the flash dump " + flash.file + " too"));
    return false;
  }
  for (const Dump* dump : {&flash, &eeprom}) {
    if (dump->file.empty()) continue;
    const platform::FileIdentity identity = platform::identify_destination(dump->path.c_str());
    for (const char* input : {kHexFile, kBitStreamFile}) {
      if (!platform::same_file(identity, platform::identify(input))) continue;
      tell_as(kMeldotubCheck,
              cannot("write", dump->file, std::string("it is ") + input + " itself"));
      return false;
    }
  }
  return true;
}

bool write_dump(const Dump& dump, const std::vector<std::uint8_t>& memory, std::uint32_t base) {
  if (dump.file.empty()) return true;
  const std::string& name = dump.file;
  const std::string bytes = ends_in_hex(name) ? intel_hex_of_memory(memory, base)
                                              : std::string(memory.begin(), memory.end());
  OutputFile output;
  const auto out = open_output<BinaryWriter>(output, dump.path.c_str());
  if (!out) {
    tell_as(kMeldotubCheck, cannot("open", name, platform::error_message(platform::last_error())));
    return false;
  }
  write_bytes(*out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Written aside, it takes the place of the file of its name as meldotub's
  // outputs do, or leaves that file as it was.
  Replacement replacement;
  const bool in_place = close(out.get()) && put_in_place(replacement, output);
  finish(replacement, in_place);
  if (in_place) return true;
  const Failure failure =
      has_failed(*out) ? Failure{"write", first_error(*out)} : replacement.failure;
  tell_as(kMeldotubCheck, cannot(failure, name));
  return false;
}

}  // namespace meldotub
