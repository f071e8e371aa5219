// The four files of a conversion, in the current working directory: both
// programs and the tests name them from here.
#pragma once

namespace meldotub {

constexpr const char* kHexFile = "MELDOTUB.HEX";
constexpr const char* kImageFile = "MELDOTUB.DAT";
constexpr const char* kScriptFile = "MELDOTUB.AVC";
constexpr const char* kBitStreamFile = "MELDOTUB.RSC";

}  // namespace meldotub
