/*
 * Fills a folder with numbered templates and previews whose place, ending and content follow from
 * the index and the arguments alone. For each index, generateTree takes the folder from folderOf,
 * creates it on first use and writes the files through writeBytes, which turns a failed system
 * call into an exception.
 */
#include "tests/support/generated_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>

namespace fs = boost::filesystem;

namespace Vetra::Test {
namespace {

constexpr const char* kEndings[] = {"docx", "xlsx", "pptx", "dotx", "xltx", "potx"};
constexpr size_t kDeepLevels = 25;
constexpr size_t kDeepPerFolder = 4;

// The folder of template `i`, relative to the templates folder, with a "/"
// at its end unless it is the templates folder itself.
std::string folderOf(Shape shape, size_t i) {
  std::string folder;
  if (shape == Shape::mixed) {
    // Template 1234 goes to "Category 4/Group 3/Set 1/"; 1200 gets neither category nor group and
    // goes to "Set 1/", and 0 stays in the templates folder.
    if (i % 10) folder += "Category " + std::to_string(i % 10) + "/";
    if (i % 100 >= 10) folder += "Group " + std::to_string(i / 10 % 10) + "/";
    if (i >= 1000) folder += "Set " + std::to_string(i / 1000) + "/";
  } else if (shape == Shape::deep) {
    // Template 107 has index 26 and lands in "Branch 1/Level 1/"; indexes 25 to 49 share Branch 1,
    // each one folder deeper than the last.
    const size_t index = i / kDeepPerFolder;
    folder += "Branch " + std::to_string(index / kDeepLevels) + "/";
    for (size_t level = 1; level <= index % kDeepLevels; ++level)
      folder += "Level " + std::to_string(level) + "/";
  }
  return folder;
}

[[noreturn]] void fail(const char* what, const std::string& path) {
  throw fs::filesystem_error(what, path, {errno, boost::system::system_category()});
}

// Plain system calls: a large tree has hundreds of thousands of files.
void writeBytes(const std::string& path, const char* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open", path);
  // write may take fewer bytes than asked, so the loop goes on from `done` until all are out.
  for (size_t done = 0; done < size;) {
    const ssize_t put = write(fd, data + done, size - done);
    if (put <= 0) {
      // close may change errno, which fail reads, so the value left by write is put back first.
      const int error = errno;
      close(fd);
      errno = error;
      fail("write", path);
    }
    done += static_cast<size_t>(put);
  }
  close(fd);
}

}  // namespace

const char* nameOf(Shape shape) {
  switch (shape) {
    case Shape::flat:
      return "flat";
    case Shape::mixed:
      return "mixed";
    case Shape::deep:
      return "deep";
  }
  return "";
}

GeneratedTree generateTree(const fs::path& root, Shape shape, size_t count, size_t previewBytes) {
  // Seeded with the count, so equal arguments give equal preview bytes.
  std::mt19937_64 random(count);
  std::string preview(previewBytes, '\0');
  GeneratedTree tree;
  std::set<std::string> folders;
  for (size_t i = 0; i < count; ++i) {
    const std::string folder = root.string() + "/" + folderOf(shape, i);
    // insert tells whether the folder is new, so create_directories runs once per folder and not
    // once per template; the size of the set later gives the folder count.
    if (folders.insert(folder).second) fs::create_directories(folder);
    const std::string stem = folder + "Template " + std::to_string(i);
    writeBytes(stem + "." + kEndings[i % 6], "template", 8);
    ++tree.templates;
    if (i % 2 == 0) {
      // Fills eight bytes at a time and cuts the last copy short: 20 bytes take 8, 8 and 4. With a
      // size of zero the preview is an empty file.
      for (size_t k = 0; k < preview.size(); k += 8) {
        const uint64_t word = random();
        std::memcpy(&preview[k], &word, std::min<size_t>(8, preview.size() - k));
      }
      writeBytes(stem + ".png", preview.data(), preview.size());
      ++tree.previews;
    }
  }
  tree.folders = folders.size();
  return tree;
}

}  // namespace Vetra::Test
