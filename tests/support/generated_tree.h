// Templates folders of the benchmark's shapes, generated for the benchmark
// and, small, for the tests that check the listing on the same shapes:
//   flat   every template in one folder;
//   mixed  ten categories, ten groups in each, one folder per thousand
//          templates below those;
//   deep   chains 25 folders deep, four templates in every folder.
// Every second template has a preview of random bytes.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <string>

namespace Vetra::Test {

enum class Shape { flat, mixed, deep };
inline constexpr Shape kShapes[] = {Shape::flat, Shape::mixed, Shape::deep};

const char* nameOf(Shape shape);

struct GeneratedTree {
  size_t templates = 0;
  size_t previews = 0;
  size_t folders = 0;  // folders that hold templates
};

// Fills `root` with `count` templates of `shape` (a sixth of each kind of
// ending in turn); every second one has a preview of `previewBytes` random
// bytes, the same for the same arguments. Throws the file-system error of a
// file or folder that cannot be made.
GeneratedTree generateTree(const boost::filesystem::path& root, Shape shape, size_t count,
                           size_t previewBytes);

}  // namespace Vetra::Test
