#include "host/thumbnail.h"

#include <png.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace Vetra::Host {
namespace {

// The quality of the lossy encoding (0 to 100) and the effort (0 to 6): a
// first page rendered at 128 pixels keeps its text lines, rules and the
// colour of its headings, in about 0.8 KB where the same thumbnail as a
// full-colour PNG takes about 2.3 KB. Below this quality the colour of thin
// lines fades to grey.
constexpr float kQuality = 50.0F;
constexpr int kMethod = 6;

struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

struct Picture {
  WebPPicture picture{};
  bool ready = WebPPictureInit(&picture) != 0;
  Picture() = default;
  ~Picture() { WebPPictureFree(&picture); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
};

struct Writer {
  WebPMemoryWriter writer{};
  Writer() { WebPMemoryWriterInit(&writer); }
  ~Writer() { WebPMemoryWriterClear(&writer); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
};

// The thumbnail of `in`, whose header has been read: "" when its pixels do
// not decode or the encoder fails.
std::string scaled(PngImage& in, png_uint_32 width, png_uint_32 height, int box) {
  in.image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(in.image));
  if (!png_image_finish_read(&in.image, nullptr, pixels.data(), 0, nullptr)) return {};

  Picture picture;
  if (!picture.ready) return {};
  picture.picture.use_argb = 1;
  picture.picture.width = static_cast<int>(width);
  picture.picture.height = static_cast<int>(height);
  if (!WebPPictureImportRGBA(&picture.picture, pixels.data(), static_cast<int>(width) * 4))
    return {};
  pixels = {};

  // The longer side fills the box; the shorter keeps the proportions, and at
  // least one pixel.
  const double scale = static_cast<double>(box) / std::max(width, height);
  const int toWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int toHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
  if (!WebPPictureRescale(&picture.picture, toWidth, toHeight)) return {};

  WebPConfig config;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, kQuality)) return {};
  config.method = kMethod;
  // Coloured text and thin rules lose their colour with the usual sampling
  // of chroma; the sharper conversion keeps them.
  config.use_sharp_yuv = 1;
  if (!WebPValidateConfig(&config)) return {};

  Writer writer;
  picture.picture.writer = WebPMemoryWrite;
  picture.picture.custom_ptr = &writer.writer;
  if (!WebPEncode(&config, &picture.picture)) return {};
  return std::string(reinterpret_cast<const char*>(writer.writer.mem), writer.writer.size);
}

}  // namespace

std::string makeThumbnail(const std::string& png, int box) {
  if (box <= 0) return {};
  // libpng's simplified reader reports every fault of the file as a failed
  // call; it reads the header first, so that the size is judged before any
  // pixel is decoded.
  PngImage in;
  if (!png_image_begin_read_from_memory(&in.image, png.data(), png.size())) return {};
  const png_uint_32 width = in.image.width;
  const png_uint_32 height = in.image.height;
  if (width == 0 || height == 0) return {};
  if (width <= static_cast<png_uint_32>(box) && height <= static_cast<png_uint_32>(box)) return {};
  const unsigned long long pixels = static_cast<unsigned long long>(width) * height;
  if (pixels > kThumbnailMaxPixels) return {};
  // Decoding takes 8 bytes a pixel (the picture as libpng and as libwebp
  // hold it): large pictures take turns, so that threads that make
  // thumbnails together hold at most one of them.
  static std::mutex largeTurn;
  std::unique_lock<std::mutex> turn(largeTurn, std::defer_lock);
  if (pixels > kThumbnailLargePixels) turn.lock();
  return scaled(in, width, height, box);
}

}  // namespace Vetra::Host
