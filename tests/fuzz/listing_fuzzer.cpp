// Builds a small templates tree from each input and lists it with
// "get_templates", with previews as paths and as data, checking that every
// answer is sound (see tests/fuzz/answer_check.h). The tree holds what a shared
// templates folder may hold: names of any bytes, templates of every kind,
// previews of any size (sparse, so that large ones cost no disk), folders,
// symbolic links (to entries of the tree, to its parents, to themselves, to
// nothing) and FIFOs.
// The tree is "listing-tree" in the current folder, stored as the templates
// folder at the first input: run the fuzzer in a scratch folder, with HOME
// at a scratch folder too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "answer_check.h"
#include "core/base64.h"
#include "plugin/dispatcher.h"

namespace fs = boost::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kMaxEntries = 40;
constexpr size_t kMaxNameLength = 40;

// Endings that a name may get: every template kind in both cases, previews,
// and none.
constexpr const char* kEndings[] = {".docx", ".dotx", ".xlsx", ".xltx", ".pptx", ".potx",
                                    ".DOTX", ".Pptx", ".png",  ".PNG",  "",      ".x"};

// Sizes of files (sparse): about the block sizes of the readers, about the
// bound of a preview's size (4 MiB), and far beyond it.
constexpr off_t kMiB = 1 << 20;
constexpr off_t kSizes[] = {0,           1,
                            2,           3,
                            4095,        4096,
                            4097,        65536,
                            kMiB,        4 * kMiB - 1,
                            4 * kMiB,    4 * kMiB + 1,
                            600 * kMiB,  4096 * kMiB,
                            20480 * kMiB};

constexpr const char* kFilters[] = {"All", "Documents", "Spreadsheet", "Presentation", "all"};

// The input, read a byte at a time; zeros once it is used up.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  template <typename T, size_t N>
  const T& pick(const T (&choices)[N]) {
    return choices[byte() % N];
  }

  // A file name of any bytes but "/" and NUL, never "." or "..", with an
  // ending picked from kEndings.
  std::string name() {
    std::string name;
    const size_t length = 1 + byte() % kMaxNameLength;
    for (size_t i = 0; i < length && !done(); ++i) {
      const char c = static_cast<char>(byte());
      name += (c == '/' || c == '\0') ? '_' : c;
    }
    if (name.empty() || name == "." || name == "..") name += "_";
    return name + pick(kEndings);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

fs::path treeRoot() {
  static const fs::path root = fs::current_path() / "listing-tree";
  return root;
}

void writeFile(const fs::path& path, Input& in) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const off_t size = in.pick(kSizes);
  // A few bytes of the input first (a PNG signature now and then), then a
  // sparse rest.
  std::string head;
  if (in.byte() % 2 == 0) head = "\x89PNG\r\n\x1a\n";
  for (size_t i = in.byte() % 16; i > 0 && !in.done(); --i) head += static_cast<char>(in.byte());
  if (static_cast<off_t>(head.size()) > size) head.resize(static_cast<size_t>(size));
  if (::write(fd, head.data(), head.size()) < 0) {
  }
  if (::ftruncate(fd, size) != 0) {
  }
  ::close(fd);
}

// Makes at `path` what a preview's or the default picture's name may stand
// for: a file, a folder, a FIFO or a link to an entry of the tree.
void makeEntry(const fs::path& path, Input& in, const std::vector<fs::path>& entries) {
  switch (in.byte() % 4) {
    case 0:
      ::mkdir(path.c_str(), 0755);
      break;
    case 1:
      ::mkfifo(path.c_str(), 0644);
      break;
    case 2:
      writeFile(path, in);
      break;
    default:
      ::symlink(entries[in.byte() % entries.size()].c_str(), path.c_str());
      break;
  }
}

// Makes the entries that the input describes below the (empty) tree root.
void buildTree(Input& in) {
  const fs::path root = treeRoot();
  std::vector<fs::path> folders = {root};
  std::vector<fs::path> entries = {root};
  while (!in.done() && entries.size() < kMaxEntries) {
    const uint8_t op = in.byte();
    const fs::path parent = folders[in.byte() % folders.size()];
    const fs::path path = parent / in.name();
    switch (op % 6) {
      case 0:
        if (::mkdir(path.c_str(), 0755) == 0) folders.push_back(path);
        break;
      case 1:
        writeFile(path, in);
        break;
      case 2:
        // A template with its preview beside it.
        writeFile(path.string() + ".dotx", in);
        makeEntry(path.string() + ".png", in, entries);
        break;
      case 3: {
        // A link to an entry of the tree (by a relative or an absolute
        // path), to the parent, to itself or to nothing.
        const uint8_t kind = in.byte();
        std::string target;
        switch (kind % 5) {
          case 0:
            target = entries[in.byte() % entries.size()].string();
            break;
          case 1: {
            boost::system::error_code ignored;
            target = fs::relative(entries[in.byte() % entries.size()], parent, ignored).string();
            break;
          }
          case 2:
            target = "..";
            break;
          case 3:
            target = path.filename().string();
            break;
          default:
            target = "missing";
            break;
        }
        ::symlink(target.c_str(), path.c_str());
        break;
      }
      case 4:
        ::mkfifo(path.c_str(), 0644);
        break;
      default:
        // The default picture's name taken by something else.
        makeEntry(root / "default.png", in, entries);
        break;
    }
    entries.push_back(path);
  }
}

void request(const json& text) {
  std::string answer;
  Vetra::Fuzz::checkAnswer(executeJson(text.dump(), answer), answer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  request({{"method", "set_templates_path"},
           {"args",
            {{"search_path", Vetra::Core::base64::encode(treeRoot().string())},
             {"user", "fuzz"},
             {"pass", ""}}}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = treeRoot();
  boost::system::error_code ignored;
  fs::remove_all(root, ignored);  // does not follow links
  fs::create_directory(root, ignored);
  Input in(data, size);
  const char* filter = in.pick(kFilters);
  buildTree(in);
  for (const bool imageAsBase64 : {false, true}) {
    request({{"method", "get_templates"},
             {"args", {{"imageAsBase64", imageAsBase64}, {"filter", {{"search_types", filter}}}}}});
  }
  return 0;
}
