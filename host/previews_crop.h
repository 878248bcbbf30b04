// The cropping of a preview: reads the grey picture of a first page that
// pdftoppm writes and finds the part of the page that the preview shows.
// Functions of their arguments alone: callable from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace Vetra::Host::Previews {

// A grey picture, a byte a pixel, row by row.
struct Grey {
  size_t width = 0, height = 0;
  const unsigned char* pixels = nullptr;  // into the bytes it was read from
};

// Reads the binary PGM (P5, 8 bits) that pdftoppm -gray writes.
bool parsePgm(const std::string& bytes, Grey& picture);

// A part of a page, in pixels of a picture of it from its top left corner.
struct Area {
  double x = 0, y = 0, width = 0, height = 0;
};

// The part of the page that its preview shows. Margins are left out, so that
// the content fills the editor's 128 pixels. A document or a presentation
// keeps the page's proportions, at least half of its width and height (a
// letter's short first page still looks like a page); a spreadsheet's table
// alone fills its preview, wider or taller than the page as it is, at most
// twice as long as it is wide (or the other way round) and at least a sixth
// of the page's longer side (about two inches of an A4 page). `page` is the
// first page; a page with nothing on it is shown whole.
Area previewArea(const Grey& page, bool spreadsheet);

}  // namespace Vetra::Host::Previews
