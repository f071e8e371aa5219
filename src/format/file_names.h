// The four files of a conversion, in the current working directory: both
// programs and the tests name them from here.
#pragma once

namespace meldotub {

constexpr const char* kHexFile = "MELDOTUB.HEX";
constexpr const char* kImageFile = "MELDOTUB.DAT";
constexpr const char* kScriptFile = "MELDOTUB.AVC";
constexpr const char* kBitStreamFile = "MELDOTUB.RSC";
/// A batch's manifest: every unit made in the folder, a line each.
constexpr const char* kManifestFile = "MELDOTUB.CSV";

}  // namespace meldotub
