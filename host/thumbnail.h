// Thumbnails of preview pictures for the gallery page: a PNG larger than the
// box a card shows it in, made small enough to be shown at that size and
// encoded as lossy WebP. Safe to call from several threads at once.
#pragma once

#include <string>

namespace Vetra::Host {

// The side of the square box in which a card shows its picture, in pixels.
constexpr int kThumbnailBox = 128;

// Pictures with more pixels than this are not decoded for a thumbnail, and
// those with more than kThumbnailLargePixels are decoded one at a time.
constexpr unsigned long long kThumbnailMaxPixels = 16ull * 1024 * 1024;
constexpr unsigned long long kThumbnailLargePixels = 1024ull * 1024;

// `png`, the bytes of a PNG file, scaled to fit a `box` by `box` square with
// its proportions kept, as the bytes of a WebP file.
// Returns "" when `png` already fits the box (it is shown as it is), when it
// is not a PNG that decodes, when it has more than kThumbnailMaxPixels
// pixels, or when the encoder fails. Never throws but std::bad_alloc.
std::string makeThumbnail(const std::string& png, int box = kThumbnailBox);

}  // namespace Vetra::Host
