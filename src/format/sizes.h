// The sizes of the formats that several rooms count in: word addresses, the
// generic device's page, the image text's line. A size that one room alone
// counts in is named there (a stream's block in io/streams.h, the room for an
// output's name in io/replacement.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace meldotub {

/// The words 16-bit word addresses reach: 64 Ki words. Larger parts need the
/// Load Extended Address Byte instruction for each further block of as many.
constexpr std::uint32_t kWordAddressWords = 65536;

/// The same in bytes, 128 KiB: the generic device's flash, and where
/// meldotub's word counter wraps.
constexpr std::uint32_t kWordAddressBytes = 2 * kWordAddressWords;

/// The page meldotub writes when no part is named, a page of the smaller
/// parts: 32 words.
constexpr std::uint16_t kGenericPageWords = 32;

/// The bytes of a full line of image text (MELDOTUB.DAT): 8 words.
constexpr std::size_t kImageLineBytes = 16;

/// Its characters: two digits a byte.
constexpr int kImageLineCharacters = static_cast<int>(2 * kImageLineBytes);

}  // namespace meldotub
