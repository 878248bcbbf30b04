// "get_templates" through the loaded plug-in on folders that a careless or
// hostile user made: previews that are no regular file or turn into a FIFO
// during the listing, previews of gigabytes, and a tree deeper than the
// descriptors a process has, listed on a worker thread with a small stack.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/deep_tree.h"
#include "tests/support/listing_support.h"
#include "vetra/listing_format.h"

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Vetra::Test {
namespace {

constexpr char kDataUri[] = "data:image/png;base64,";

json listing(bool images) { return json::parse(listTemplates({{"imageAsBase64", images}})); }

std::string notRegularError(const fs::path& preview) {
  return "Exception: boost::filesystem::file_size: Operation not permitted: \"" + preview.string() +
         "\"";
}

// What is not a regular file fails at its status, as the size query fails
// for it, and is never opened in a way that can block.
TEST(ListingSafety, PreviewThatIsNoRegularFileFailsAsTheSizeQueryDoes) {
  ScopedHome home;
  const struct {
    const char* kind;
    void (*make)(const fs::path&);
  } cases[] = {
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"socket",
       [](const fs::path& p) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(fd);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    writeFile(dir.path() / "Report.docx", "x");
    const fs::path preview = dir.path() / "Report.png";
    c.make(preview);
    storeTemplatesFolder(dir.path());
    const json answer = listing(true);
    ASSERT_TRUE(answer["data"].is_null()) << answer.dump();
    EXPECT_EQ(answer["error"][0], notRegularError(preview));
    // Without pictures nothing is read: the preview's path is sent.
    const json paths = listing(false);
    EXPECT_EQ(paths["data"]["template_struct"]["templates"][0]["image"],
              toBase64(preview.string()));
  }
}

// Lets a listing held in an open of the FIFO at `path` go, by opening it for
// writing (which succeeds only when a reader waits).
void releaseReader(const fs::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
}

// A neighbour who keeps swapping previews for FIFOs and back: no listing
// blocks, and each one either carries the pictures or fails as the size
// query fails for a FIFO.
TEST(ListingSafety, PreviewsTurningIntoFifosNeverBlockTheListing) {
  ScopedHome home;
  TempDir dir;
  constexpr int kPreviews = 40;
  std::vector<fs::path> previews;
  for (int i = 0; i < kPreviews; ++i) {
    const std::string stem = "T" + std::to_string(i);
    writeFile(dir.path() / (stem + ".docx"), "x");
    previews.push_back(dir.path() / (stem + ".png"));
    writeFile(previews.back(), "picture");
  }
  storeTemplatesFolder(dir.path());

  // One FIFO, linked in place of each preview in turn and at once replaced
  // by a file again, so that most listings get past the status of a preview
  // and some meet the FIFO at the read. A reader held in it is let go
  // through its own name.
  const fs::path fifo = dir.path() / "swap.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::thread neighbour([&] {
    const fs::path link = dir.path() / "swap.link";
    const fs::path file = dir.path() / "swap.file";
    for (size_t round = 0; !stop; ++round) {
      const fs::path& target = previews[round % previews.size()];
      if (::link(fifo.c_str(), link.c_str()) == 0) rename(link.c_str(), target.c_str());
      writeFile(file, "picture");
      rename(file.c_str(), target.c_str());
    }
  });

  size_t failed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int run = 0; run < 5000 && std::chrono::steady_clock::now() < deadline; ++run) {
    auto pending = std::async(std::launch::async, [] { return listing(true); });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      stop = true;
      while (pending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        releaseReader(fifo);
      neighbour.join();
      FAIL() << "a listing blocked on a preview that became a FIFO";
    }
    const json answer = pending.get();
    if (answer["data"].is_null()) {
      ++failed;
      const std::string message = answer["error"][0];
      bool known = false;
      for (const fs::path& preview : previews) known = known || message == notRegularError(preview);
      EXPECT_TRUE(known) << message;
    }
  }
  stop = true;
  neighbour.join();
  EXPECT_GT(failed, 0u) << "the neighbour never got a FIFO in";
}

// Sparse files: gigabytes that take no room on the disk.
void makeSparse(const fs::path& file, off_t size) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

// A preview above the bound is a preview that cannot be read, said in the
// log; the others are sent, and the listing answers.
TEST(ListingSafety, OversizedPicturesAreLeftOutAndLogged) {
  ScopedHome home;
  TempDir dir;
  const auto bound = static_cast<off_t>(Listing::kMaxFileBytes);
  writeFile(dir.path() / "Huge.docx", "x");
  makeSparse(dir.path() / "Huge.png", off_t{20} << 30);
  writeFile(dir.path() / "Over.docx", "x");
  makeSparse(dir.path() / "Over.png", bound + 1);
  writeFile(dir.path() / "Edge.docx", "x");
  makeSparse(dir.path() / "Edge.png", bound);
  makeSparse(dir.path() / "default.png", off_t{1} << 40);
  storeTemplatesFolder(dir.path(), {{"logLevel", 2}});

  const json answer = listing(true);
  ASSERT_TRUE(answer["error"].is_null()) << answer.dump().substr(0, 300);
  std::map<std::string, std::string> images;
  for (const json& unit : answer["data"]["template_struct"]["templates"])
    images[fromBase64(unit["title"])] = unit["image"];
  EXPECT_EQ(images["Huge"], kDataUri);
  EXPECT_EQ(images["Over"], kDataUri);
  EXPECT_EQ(images["Edge"], kDataUri + toBase64(std::string(bound, '\0')));
  EXPECT_EQ(answer["data"]["defaults"]["document_default_image"], "");

  const std::string log = readFile(logFile());
  // The default picture is read once for each of the three kinds.
  for (const auto& [name, times] :
       {std::pair{"Huge.png", 1u}, {"Over.png", 1u}, {"default.png", 3u}}) {
    const std::string line = "File too large: \"" + (dir.path() / name).string() + "\" has ";
    EXPECT_EQ(countOf(log, line), times) << name << "\n" << log;
  }
  EXPECT_EQ(countOf(log, "Edge.png\" has"), 0u) << log;
}

// The previews of one answer share a budget of Base64 text: links to one
// sparse picture at the size cap, a few more than the budget holds. Those
// that fit are sent whole, the later ones as the prefix alone, and one log
// line says how many were left out. Through the C++ entry point, which
// hands the answer over without a copy of its own: the test holds one
// answer of a gigabyte at a time.
TEST(ListingSafety, PicturesBeyondTheAnswersBudgetAreSentAsTheirPrefix) {
  ScopedHome home;
  TempDir dir;
  const size_t size = static_cast<size_t>(Listing::kMaxFileBytes);
  const size_t encoded = (size + 2) / 3 * 4;
  const size_t fitting = Listing::kPictureTextBudget / encoded;
  const size_t leftOut = 3;
  makeSparse(dir.path() / "picture.bin", static_cast<off_t>(size));
  for (size_t i = 0; i < fitting + leftOut; ++i) {
    writeFile(dir.path() / ("T" + std::to_string(i) + ".docx"), "x");
    fs::create_symlink("picture.bin", dir.path() / ("T" + std::to_string(i) + ".png"));
  }
  storeTemplatesFolder(dir.path(), {{"logLevel", 3}});

  std::string answer;
  ASSERT_TRUE(
      plugin().executeJson(R"({"method":"get_templates","args":{"imageAsBase64":true}})", answer));
  ASSERT_EQ(answer.compare(answer.size() - 13, 13, "\"error\":null}"), 0) << answer.substr(0, 300);
  // The length of each template's image, in the answer's order.
  const std::string key = std::string("{\"image\":\"") + kDataUri;
  std::vector<size_t> images;
  for (size_t at = answer.find(key); at != std::string::npos; at = answer.find(key, at)) {
    at += key.size();
    const size_t end = answer.find('"', at);
    images.push_back(end - at);
    at = end;
  }
  std::string().swap(answer);
  std::vector<size_t> expected(fitting, encoded);
  expected.resize(fitting + leftOut, 0);
  EXPECT_EQ(images, expected);

  const std::string log = readFile(logFile());
  EXPECT_EQ(countOf(log, "Pictures left out: "), 1u) << log.substr(0, 2000);
  EXPECT_EQ(countOf(log,
                    "Pictures left out: 3 previews sent without their picture, as the "
                    "previews of one answer may take at most 1073741824 bytes of Base64 "
                    "text"),
            1u);
}

// ---------------------------------------------------------------------------
// A tree deeper than the descriptors and the stack of a worker thread.

constexpr int kDepth = 20000;

// The templates folder of the deep tree, made once per test program: "d"
// inside "d" kDepth times, with a template and its preview at the bottom
// and a template every 5,000 levels.
class DeepTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = new TempDir;
    root_ = base_->path() / "templates";
    fs::create_directory(root_);
    makeDeepTree(root_, kDepth, [](int folder, int depth) {
      if (depth % 5000 == 0 || depth == kDepth) {
        for (const char* name : {"Deep.docx", "Deep.png"}) {
          const int file = openat(folder, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
          if (write(file, name, 4) != 4) ADD_FAILURE() << "write";
          close(file);
        }
      }
    });
  }

  static void TearDownTestSuite() {
    removeDeepTree(root_);
    delete base_;
  }

  static TempDir* base_;
  static fs::path root_;
};

TempDir* DeepTree::base_ = nullptr;
fs::path DeepTree::root_;

TEST_F(DeepTree, ListsOnASmallStackWithFewDescriptors) {
  ScopedHome home;
  storeTemplatesFolder(root_);
  // Far fewer descriptors than levels: the walk must not hold one per level.
  const ScopedDescriptorLimit few(128);
  ASSERT_TRUE(few.set());

  for (const bool images : {false, true}) {
    SCOPED_TRACE(images ? "with pictures" : "with paths");
    std::string text;
    ASSERT_TRUE(onSmallStack(256 * 1024, [&] {
      text = listTemplates({{"imageAsBase64", images}});
    }));
    const json answer = json::parse(text);
    ASSERT_TRUE(answer["error"].is_null()) << text.substr(0, 400);

    std::string path = root_.string();
    const json* node = &answer["data"]["template_struct"];
    for (int depth = 1; depth <= kDepth; ++depth) {
      ASSERT_EQ((*node)["subcategory"].size(), 1u) << depth;
      node = &(*node)["subcategory"][0];
      path += "/d";
      ASSERT_EQ(fromBase64((*node)["category"]), "d");
      const json& templates = (*node)["templates"];
      ASSERT_EQ(templates.size(), depth % 5000 == 0 ? 1u : 0u) << depth;
      if (templates.empty()) continue;
      EXPECT_EQ(fromBase64(templates[0]["title"]), "Deep");
      EXPECT_EQ(fromBase64(templates[0]["url"]), path + "/Deep.docx");
      EXPECT_EQ(templates[0]["image"],
                images ? kDataUri + toBase64("Deep") : toBase64(path + "/Deep.png"));
    }
  }
}

}  // namespace
}  // namespace Vetra::Test
