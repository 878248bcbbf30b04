// The built-in default picture as a listing writes it into the templates
// folder: decoded here chunk by chunk and pixel by pixel.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/listing_support.h"

namespace fs = boost::filesystem;

namespace Vetra::Test {
namespace {

struct Chunk {
  std::string type;
  std::string data;
};

// Each byte goes through unsigned char because plain char may be signed, and a byte such as 0x80
// would then fill the upper bits with ones. at() throws when fewer than four bytes are left.
uint32_t bigEndian(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// The chunks of a PNG file, each with its CRC checked.
std::vector<Chunk> readChunks(const std::string& png) {
  std::vector<Chunk> chunks;
  // Starts past the 8-byte signature. A chunk takes 12 bytes besides its data (length, type, CRC):
  // an IHDR at 8 with 13 data bytes puts the next chunk at 33.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = bigEndian(png, at);
    Chunk chunk{png.substr(at + 4, 4), png.substr(at + 8, length)};
    const std::string checked = png.substr(at + 4, 4 + length);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(checked.data()), checked.size());
    EXPECT_EQ(bigEndian(png, at + 8 + length), crc) << "CRC of " << chunk.type;
    chunks.push_back(chunk);
    at += 12 + length;
  }
  return chunks;
}

// Returns the neighbour nearest to a + b - c, ties going to a, then b. For a = 10, b = 20, c = 12
// the estimate is 18, the distances are 8, 2 and 6, and b is chosen.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The palette indices of a non-interlaced 8-bit indexed image.
std::vector<std::vector<int>> decodePixels(const std::string& idat, size_t width, size_t height) {
  // Each row is a filter byte followed by one byte per pixel, so 128 x 128 pixels inflate to 128 *
  // 129 = 16512 bytes.
  std::string raw(height * (width + 1), '\0');
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&raw[0]), &size,
                       reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
            Z_OK);
  // uncompress also succeeds when the data is shorter than the buffer and puts the real length in
  // `size`, so missing rows show only here.
  EXPECT_EQ(size, raw.size());
  std::vector<std::vector<int>> rows(height, std::vector<int>(width, 0));
  for (size_t y = 0; y < height; ++y) {
    const int filter = static_cast<unsigned char>(raw[y * (width + 1)]);
    EXPECT_LE(filter, 4) << "row " << y;
    for (size_t x = 0; x < width; ++x) {
      // a is the pixel to the left, b the one above and c the one above left, each already
      // decoded; outside the image they count as 0.
      const int a = x ? rows[y][x - 1] : 0;
      const int b = y ? rows[y - 1][x] : 0;
      const int c = x && y ? rows[y - 1][x - 1] : 0;
      const int predictors[] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
      // Filtering works modulo 256: a stored 250 with a predictor of 10 gives 4.
      rows[y][x] =
          (static_cast<unsigned char>(raw[y * (width + 1) + 1 + x]) + predictors[filter]) & 0xFF;
    }
  }
  return rows;
}

class DefaultImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must be stored before the listing, which then writes default.png there. A failed
    // ASSERT in SetUp keeps the test body from running.
    storeTemplatesFolder(folder.path());
    const auto answer = nlohmann::json::parse(listTemplates(nullptr));
    ASSERT_TRUE(answer["error"].is_null()) << answer.dump();
    png = readFile(folder.path() / "default.png");
    ASSERT_GT(png.size(), 8u);
  }

  ScopedHome home;
  TempDir folder;
  std::string png;
};

TEST_F(DefaultImage, IsAnIndexedGreyPngWithTransparentEntryZero) {
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const std::vector<Chunk> chunks = readChunks(png);
  std::vector<std::string> order;
  for (const Chunk& chunk : chunks) order.push_back(chunk.type);
  EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "bKGD", "IDAT", "IEND"}));
  ASSERT_EQ(chunks.size(), 6u);

  const std::string& header = chunks[0].data;
  ASSERT_EQ(header.size(), 13u);
  EXPECT_EQ(bigEndian(header, 0), 128u);
  EXPECT_EQ(bigEndian(header, 4), 128u);
  EXPECT_EQ(header.substr(8), std::string("\x08\x03\x00\x00\x00", 5))
      << "depth 8, colour type 3, deflate, adaptive filters, not interlaced";

  const std::string& palette = chunks[1].data;
  ASSERT_EQ(palette.size(), 256u * 3);
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_TRUE(palette[3 * i] == palette[3 * i + 1] && palette[3 * i] == palette[3 * i + 2])
        << "entry " << i << " is not grey";
  }
  // Palette entries beyond the end of tRNS are opaque, so a single zero byte makes entry 0 the
  // only transparent one.
  EXPECT_EQ(chunks[2].data, std::string(1, '\0')) << "one transparency entry: entry 0 transparent";
  EXPECT_EQ(chunks[3].data, std::string(1, '\0')) << "background is entry 0";
  EXPECT_TRUE(chunks[5].data.empty());
}

TEST_F(DefaultImage, ShowsAPageWithTextLinesOnATransparentBackground) {
  const std::vector<Chunk> chunks = readChunks(png);
  ASSERT_EQ(chunks.size(), 6u);
  const std::string& palette = chunks[1].data;
  const auto pixels = decodePixels(chunks[4].data, 128, 128);
  // The first of an entry's three colour bytes is enough, as the test above checks that they are
  // equal.
  auto grey = [&](int x, int y) { return static_cast<unsigned char>(palette[3 * pixels[y][x]]); };

  std::set<int> used;
  for (const auto& row : pixels) used.insert(row.begin(), row.end());
  EXPECT_EQ(used.size(), 89u);

  // Transparent outside the page (columns 19..108, rows 6..122) and in the
  // cut-away corner.
  for (const auto& [x, y] : {std::pair{0, 0},
                             {127, 0},
                             {0, 127},
                             {127, 127},
                             {18, 60},
                             {109, 60},
                             {60, 5},
                             {60, 123},
                             {108, 6},
                             {107, 7}}) {
    EXPECT_EQ(pixels[y][x], 0) << x << "," << y;
  }
  // The page: opaque, lighter at the top than at the bottom, edged darker.
  for (int y = 6; y <= 122; ++y) {
    // Index 0 is the transparent entry, so another index here means an opaque pixel.
    EXPECT_NE(pixels[y][19], 0) << "left edge, row " << y;
    EXPECT_NE(pixels[y][60], 0) << "middle, row " << y;
  }
  EXPECT_GE(grey(60, 8), 250);
  EXPECT_NEAR(grey(60, 121), 239, 3);
  EXPECT_LT(grey(19, 60), grey(20, 60));
  EXPECT_LT(grey(60, 122), grey(60, 121));
  // The folded corner is shaded: darker than the page beside it.
  EXPECT_LT(grey(92, 22), grey(80, 22));

  // Text lines of grey about 170 where a page has them, paper between them.
  for (int row : {24, 30, 36, 53, 59, 65, 71, 77, 83}) {
    // Column 35 crosses all these lines, and two rows further down is paper, as at 26 between the
    // lines at 24 and 30.
    EXPECT_NEAR(grey(35, row), 170, 10) << "row " << row;
    EXPECT_GE(grey(35, row + 2), 235) << "row " << row + 2;
  }
  EXPECT_GT(grey(75, 24), 235) << "the top lines are short";
  EXPECT_NEAR(grey(90, 53), 170, 10) << "the middle lines are long";
  EXPECT_NEAR(grey(95, 108), 170, 10) << "signature line at the bottom right";
  // Same row as the check above: inked at column 95 but paper at 35, so the line does not reach
  // the left side.
  EXPECT_GT(grey(35, 108), 235) << "signature line is short";
}

}  // namespace
}  // namespace Vetra::Test
