/*
 * Finds the part of a page worth showing from the grey picture of it. parsePgm checks the header
 * and points the Grey at the pixel bytes inside the string without copying them, so that string
 * must stay alive and unchanged until previewArea has scanned it. previewArea takes the bounding
 * box of the darker pixels, adds a margin and grows the box to a suitable shape within the page.
 */
#include "host/previews_crop.h"

#include <algorithm>
#include <cctype>

namespace Vetra::Host::Previews {

bool parsePgm(const std::string& bytes, Grey& picture) {
  size_t at = 2, fields[3] = {};
  if (bytes.compare(0, 2, "P5") != 0) return false;
  for (size_t& field : fields) {
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    const size_t start = at;
    // Seven digits at most keep width times height below 10^14, which a 64-bit size_t holds.
    while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) &&
           at - start < 7)
      field = field * 10 + static_cast<size_t>(bytes[at++] - '0');
    if (at == start) return false;
  }
  ++at;  // the one blank after the largest value
  // The size is compared with `at` first, so that the subtraction below cannot wrap.
  if (fields[2] != 255 || fields[0] == 0 || fields[1] == 0 || bytes.size() < at ||
      bytes.size() - at < fields[0] * fields[1])
    return false;
  picture.width = fields[0];
  picture.height = fields[1];
  picture.pixels = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return true;
}

Area previewArea(const Grey& page, bool spreadsheet) {
  const double pageWidth = static_cast<double>(page.width);
  const double pageHeight = static_cast<double>(page.height);
  // The box starts inside out, so a page without a dark pixel leaves left >= right; right and
  // bottom are one past the last dark pixel.
  size_t left = page.width, right = 0, top = page.height, bottom = 0;
  for (size_t y = 0; y < page.height; ++y) {
    const unsigned char* row = page.pixels + y * page.width;
    for (size_t x = 0; x < page.width; ++x) {
      if (row[x] >= 240) continue;  // white, or the faintest edge of a glyph
      left = std::min(left, x);
      right = std::max(right, x + 1);
      top = std::min(top, y);
      bottom = std::max(bottom, y + 1);
    }
  }
  if (left >= right) return {0, 0, pageWidth, pageHeight};

  const double longest = std::max(pageWidth, pageHeight);
  const double margin = longest * (spreadsheet ? 0.007 : 0.03);  // a sheet's: 6 points of A4
  double x0 = std::max(0.0, static_cast<double>(left) - margin);
  double y0 = std::max(0.0, static_cast<double>(top) - margin);
  double width = std::min(pageWidth, static_cast<double>(right) + margin) - x0;
  double height = std::min(pageHeight, static_cast<double>(bottom) + margin) - y0;
  // Grows the area to `w` x `h` around its centre, inside the page.
  const auto grow = [&](double w, double h) {
    w = std::min(w, pageWidth);
    h = std::min(h, pageHeight);
    x0 = std::clamp(x0 + (width - w) / 2, 0.0, pageWidth - w);
    y0 = std::clamp(y0 + (height - h) / 2, 0.0, pageHeight - h);
    width = w;
    height = h;
  };
  if (spreadsheet) {
    double w = width, h = height;
    // Raises the longer side first, then the shorter to half of it: on a 1024 pixel page, 60 x 30
    // becomes about 170.7 x 85.3.
    if (std::max(w, h) < longest / 6) (w >= h ? w : h) = longest / 6;
    w = std::max(w, h / 2);
    h = std::max(h, w / 2);
    grow(w, h);
  } else {
    const double ratio = pageWidth / pageHeight;
    // The smallest width that holds the content at the page's proportions: on a page of 724 x
    // 1024, content of 300 x 600 needs 600 * 0.707, about 424.
    const double w = std::max({width, height * ratio, pageWidth / 2});
    grow(w, w / ratio);
  }
  return {x0, y0, width, height};
}

}  // namespace Vetra::Host::Previews
