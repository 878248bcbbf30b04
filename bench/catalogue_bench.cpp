// Listing speed of the file-system provider on generated template trees.
//
// For three shapes (a flat folder; sibling folders with one template each;
// chains of folders 30 deep) at 10,000 and 100,000 templates, about half of
// them with a preview, it times getAllTemplates plus the writing of the
// listing's text (as the answer is written) without and with pictures as
// data, and GNU find over the same tree in the same run with a warm cache.
// It prints the time per template (freeing the text is shown on its own)
// and checks two targets:
//   - per-template time at 100,000 within 1.3x of that at 10,000, per shape;
//   - a listing without pictures within 2x the time of find.
// Usage: catalogue_bench [FOLDER] [--repeat N]; the trees are made in a fresh
// folder below FOLDER (default: the system's temporary folder) and removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/picture_store.h"
#include "catalogue/providers/fs_provider.h"
#include "catalogue/template_tree_text.h"
#include "catalogue/template_unit.h"
#include "tests/support/provider_listing.h"

namespace {

namespace fs = boost::filesystem;
using Vetra::DocumentTemplate::PictureStore;
using Vetra::DocumentTemplate::SearchFilter;
using Vetra::DocumentTemplate::TemplateTreeText;
using Vetra::DocumentTemplate::Providers::FSProvider;

using Clock = std::chrono::steady_clock;

const char* const kEndings[] = {".docx", ".xlsx", ".pptx", ".DOTX", ".xltx", ".potx"};
const std::string kPicture(200, 'p');

void makeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void makeFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  close(fd);
}

// One template numbered `i` in `folder`, every second one with a preview.
void makeTemplate(const std::string& folder, size_t i) {
  const std::string stem = folder + "/Template " + std::to_string(i);
  makeFile(stem + kEndings[i % 6], "");
  if (i % 2 == 0) makeFile(stem + ".png", kPicture);
}

void makeFlat(const std::string& root, size_t count) {
  for (size_t i = 0; i < count; ++i) makeTemplate(root, i);
}

void makeSiblings(const std::string& root, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const std::string folder = root + "/Category " + std::to_string(i);
    makeFolder(folder);
    makeTemplate(folder, i);
  }
}

// Chains of 30 nested folders, 100 templates at the bottom of each.
void makeDeep(const std::string& root, size_t count) {
  constexpr size_t kDepth = 30, kPerChain = 100;
  for (size_t chain = 0, i = 0; i < count; ++chain) {
    std::string folder = root + "/Chain " + std::to_string(chain);
    makeFolder(folder);
    for (size_t level = 1; level < kDepth; ++level) {
      folder += "/Level " + std::to_string(level);
      makeFolder(folder);
    }
    for (size_t k = 0; k < kPerChain && i < count; ++k, ++i) makeTemplate(folder, i);
  }
}

struct Shape {
  const char* name;
  void (*make)(const std::string&, size_t);
};

// The best of `repeat` runs, in seconds.
double best(int repeat, const std::function<void()>& run) {
  double fastest = 1e30;
  for (int r = 0; r < repeat; ++r) {
    const auto start = Clock::now();
    run();
    fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return fastest;
}

// The templates in a listing's text: one "title" key each.
size_t countTemplates(std::string_view text) {
  size_t n = 0;
  for (size_t at = text.find("\"title\":"); at != std::string_view::npos;
       at = text.find("\"title\":", at + 1))
    ++n;
  return n;
}

// One listing: getAllTemplates plus the listing's text, timed without
// freeing the results; `freed` gets the time that freeing them takes.
struct Listing {
  double seconds = 0;
  double freed = 0;
  size_t templates = 0;
};

Listing listing(const std::string& root, bool images) {
  Listing result;
  auto tree = std::make_unique<TemplateTreeText>();
  auto pictures = std::make_unique<PictureStore>();
  auto text = std::make_unique<std::string>();
  const auto start = Clock::now();
  FSProvider(root).getAllTemplates(*tree, SearchFilter(), images, *pictures);
  *text = Vetra::Test::writtenText(*tree, *pictures);
  const auto listed = Clock::now();
  result.templates = countTemplates(*text);
  const auto freeing = Clock::now();
  text.reset();
  pictures.reset();
  tree.reset();
  result.seconds = std::chrono::duration<double>(listed - start).count();
  result.freed = std::chrono::duration<double>(Clock::now() - freeing).count();
  return result;
}

// The fastest of `repeat` listings.
Listing bestListing(int repeat, const std::string& root, bool images) {
  Listing fastest;
  fastest.seconds = 1e30;
  for (int r = 0; r < repeat; ++r) {
    const Listing one = listing(root, images);
    if (one.seconds < fastest.seconds) fastest = one;
  }
  return fastest;
}

double runFind(const std::string& root) {
  const std::string command = "find '" + root + "' -printf '%p\\n' > /dev/null";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "find failed on %s\n", root.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Figures {
  double find = 0;     // seconds, less the cost of starting find
  Listing list;        // previews as paths
  double images = -1;  // pictures as data; < 0 when it failed
  size_t templates = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string base = fs::temp_directory_path().native();
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      base = arg;
    }
  }
  std::string scratch = base + "/vetra-catalogue-bench-XXXXXX";
  if (!mkdtemp(scratch.data())) {
    std::perror(scratch.c_str());
    return 1;
  }

  // The cost of starting find (and the shell) at all, taken off its figures.
  const std::string empty = scratch + "/empty";
  makeFolder(empty);
  const double findStart = best(5, [&] { runFind(empty); });

  const Shape shapes[] = {{"flat", makeFlat}, {"siblings", makeSiblings}, {"deep", makeDeep}};
  const size_t sizes[] = {10000, 100000};
  bool met = true;

  std::printf("%-9s %9s %10s %10s %10s %10s %10s %9s\n", "shape", "templates", "find", "list",
              "walk only", "freeing", "images", "list/find");
  std::printf("%-9s %9s %10s %10s %10s %10s %10s\n", "", "", "us/templ.", "us/templ.", "us/templ.",
              "us/templ.", "us/templ.");
  for (const Shape& shape : shapes) {
    Figures figures[2];
    for (int s = 0; s < 2; ++s) {
      const std::string root = scratch + "/" + shape.name + std::to_string(sizes[s]);
      makeFolder(root);
      shape.make(root, sizes[s]);
      Figures& f = figures[s];
      runFind(root);  // warm the cache
      listing(root, false);
      f.find = std::max(1e-9, best(repeat, [&] { runFind(root); }) - findStart);
      f.list = bestListing(repeat, root, false);
      f.templates = f.list.templates;
      const double walk = best(repeat, [&] {
        TemplateTreeText tree;
        PictureStore pictures;
        FSProvider(root).getAllTemplates(tree, SearchFilter(), false, pictures);
      });
      try {
        f.images = bestListing(repeat, root, true).seconds;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "pictures as data: %s\n", e.what());
      }
      const double perTemplate = 1e6 / static_cast<double>(f.templates);
      char images[32] = "n/a";
      if (f.images >= 0) std::snprintf(images, sizeof images, "%.3f", f.images * perTemplate);
      std::printf("%-9s %9zu %10.3f %10.3f %10.3f %10.3f %10s %9.2f\n", shape.name, f.templates,
                  f.find * perTemplate, f.list.seconds * perTemplate, walk * perTemplate,
                  f.list.freed * perTemplate, images, f.list.seconds / f.find);
      std::fflush(stdout);
      if (f.templates != sizes[s]) {
        std::printf("  wrong count: %zu templates listed, %zu made\n", f.templates, sizes[s]);
        met = false;
      }
      if (f.list.seconds > 2 * f.find) {
        std::printf("  target missed: listing takes %.2fx find\n", f.list.seconds / f.find);
        met = false;
      }
      fs::remove_all(root);
    }
    const double growth = (figures[1].list.seconds / figures[1].templates) /
                          (figures[0].list.seconds / figures[0].templates);
    std::printf("  %s: per-template time at 100,000 is %.2fx that at 10,000%s\n", shape.name,
                growth, growth > 1.3 ? " (target missed: at most 1.3x)" : "");
    met = met && growth <= 1.3;
    if (figures[0].images >= 0 && figures[1].images >= 0) {
      const double imageGrowth =
          (figures[1].images / figures[1].templates) / (figures[0].images / figures[0].templates);
      std::printf("  %s with pictures as data: %.2fx%s\n", shape.name, imageGrowth,
                  imageGrowth > 1.3 ? " (target missed: at most 1.3x)" : "");
      met = met && imageGrowth <= 1.3;
    }
  }
  std::printf("find start-up taken off: %.3f ms\n", findStart * 1e3);
  std::printf("%s\n", met ? "all targets met" : "some targets missed");
  fs::remove_all(scratch);
  return met ? 0 : 1;
}
