#include "host/listing.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstring>
#include <locale>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "host/commands.h"
#include "host/json_scan.h"
#include "host/requests.h"
#include "vetra/listing_format.h"

namespace Vetra::Host {
namespace {

using nlohmann::json;

// The user's collation; the classic one when the environment names a
// locale that is not installed.
const std::collate<char>& collation() {
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return std::use_facet<std::collate<char>>(locale);
}

bool before(const std::string& a, const std::string& b) {
  const int order =
      collation().compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
  return order != 0 ? order < 0 : a < b;
}

void sortMembers(json& node, const char* list, const char* key) {
  const auto it = node.find(list);
  if (it == node.end() || !it->is_array()) return;
  std::vector<std::pair<std::string, json>> named;
  for (json& member : *it) {
    named.emplace_back(Core::base64::decode(textOf(member.value(key, json()))), std::move(member));
  }
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return before(a.first, b.first); });
  it->clear();
  for (auto& member : named) it->push_back(std::move(member.second));
}

// Whether `info` is that of a file which may be a preview: a regular file
// that is not empty nor too large.
bool mayBePreview(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size > 0 &&
         static_cast<std::uintmax_t>(info.st_size) <= Listing::kMaxFileBytes;
}

// Whether `name` in the folder `folder` (or AT_FDCWD) is a preview: a
// regular file, links followed, that is not empty nor too large, and readable.
bool isPreviewFile(int folder, const char* name) {
  struct stat info {};
  return ::fstatat(folder, name, &info, 0) == 0 && mayBePreview(info) &&
         ::faccessat(folder, name, R_OK, 0) == 0;
}

// Whether the file systems of this kind grant or deny reading by the mode
// bits alone: local ones whose access lists, where they have them, give a
// file's owner exactly the rights of the mode's owner bits, with no
// security module loaded that decides by labels (SELinux, Smack). Network
// shares and FUSE, whose servers decide, and overlays, which also ask the
// files below them, are not among them.
bool modeDecidesOn(unsigned long magic) {
  static const bool labels =
      ::access("/sys/fs/selinux", F_OK) == 0 || ::access("/sys/fs/smackfs", F_OK) == 0;
  if (labels) return false;
  switch (magic) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// Checks the picture paths of a listing, which come folder by folder: a
// folder with a few pictures in a row is opened once for them, so that the
// system looks up only the last name of each path; a picture with few
// others beside it is looked up by its whole path, which costs less than
// opening and closing its folder.
class PreviewChecker {
 public:
  // hasPreview(images[i], false) into previews[i], for `count` pictures.
  void check(const std::string_view* images, size_t count, char* previews) {
    paths_.resize(std::max(paths_.size(), count));
    for (size_t i = 0; i < count; ++i) {
      std::string& path = paths_[i];
      path.resize(images[i].size());
      path.resize(Core::base64::decode(images[i].data(), images[i].size(), path.data()));
    }
    for (size_t i = 0; i < count;) {
      const std::string& path = paths_[i];
      const size_t slash = path.rfind('/');
      size_t end = i + 1;
      if (slash != std::string::npos && slash + 1 < path.size() &&
          path.find('\0') == std::string::npos) {
        while (end < count && inFolderOf(paths_[end], path, slash)) ++end;
      }
      if (end - i < kOpenFrom) {
        previews[i] = !images[i].empty() && isPreview(AT_FDCWD, path.c_str(), path);
        ++i;
        continue;
      }
      const int folder =
          ::open(path.substr(0, slash + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      for (; i < end; ++i) {
        const std::string& inside = paths_[i];
        previews[i] = folder >= 0 ? isPreview(folder, inside.c_str() + slash + 1, inside)
                                  : isPreview(AT_FDCWD, inside.c_str(), inside);
      }
      if (folder >= 0) ::close(folder);
    }
  }

 private:
  // From this many pictures of one folder in a row, the folder is opened.
  static constexpr size_t kOpenFrom = 3;

  // Whether `other` names a file in the folder of `path`, which ends at
  // `slash`.
  static bool inFolderOf(const std::string& other, const std::string& path, size_t slash) {
    return other.size() > slash + 1 && other.compare(0, slash + 1, path, 0, slash + 1) == 0 &&
           other.find('/', slash + 1) == std::string::npos && other.find('\0') == std::string::npos;
  }

  // Whether `name` in `folder` (or AT_FDCWD), the file at `path`, is a preview.
  bool isPreview(int folder, const char* name, const std::string& path) {
    struct stat info {};
    if (::fstatat(folder, name, &info, 0) != 0 || !mayBePreview(info)) return false;
    // A file of this user's own that its mode lets the owner read, on a
    // file system that goes by the mode, is readable: the status already
    // asked tells it, and the system is not asked a second time.
    if (info.st_uid == user_ && (info.st_mode & S_IRUSR) && modeDecides(info.st_dev, path))
      return true;
    return ::faccessat(folder, name, R_OK, 0) == 0;
  }

  // Whether reading files on the device `device` goes by their mode; asked
  // of the file system of the file at `path`, which lies on it, once a device.
  bool modeDecides(dev_t device, const std::string& path) {
    for (const auto& [known, decides] : devices_) {
      if (known == device) return decides;
    }
    struct statfs info {};
    const bool decides = ::statfs(path.c_str(), &info) == 0 &&
                         modeDecidesOn(static_cast<unsigned long>(info.f_type));
    devices_.emplace_back(device, decides);
    return decides;
  }

  std::vector<std::string> paths_;
  // The real user, whose rights faccessat() asks for, as the mode's owner
  // bits give them.
  const uid_t user_ = ::getuid();
  std::vector<std::pair<dev_t, bool>> devices_;
};

}  // namespace

std::string textOf(const json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

bool hasPreview(std::string_view image, bool asData) {
  if (asData) {
    constexpr std::string_view prefix = Listing::kDataUriPrefix;
    return image.size() > prefix.size() && image.compare(0, prefix.size(), prefix) == 0;
  }
  if (image.empty()) return false;
  const std::string path = Core::base64::decode(std::string(image));
  return isPreviewFile(AT_FDCWD, path.c_str());
}

namespace {

constexpr unsigned kMaxThreads = 8;

}  // namespace

PreviewChecks::~PreviewChecks() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void PreviewChecks::add(size_t ordinal, std::string_view image) {
  if (!filling_) filling_ = std::make_unique<Block>();
  Block& block = *filling_;
  block.ordinals[block.count] = ordinal;
  block.images[block.count] = image;
  if (++block.count == kBlock) publish();
}

void PreviewChecks::publish() {
  size_t published = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(std::move(filling_));
    published = blocks_.size();
  }
  changed_.notify_one();
  // A helper for each block from the second on, up to one a core: a few
  // hundred checks take less time than starting a thread.
  static const size_t threads = std::min<size_t>(usableCores(), kMaxThreads);
  if (published < 2 || helpers_.size() + 1 >= threads) return;
  try {
    helpers_.emplace_back([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        changed_.wait(lock,
                      [this] { return stopping_ || finished_ || nextBlock_ < blocks_.size(); });
        if (stopping_ || nextBlock_ == blocks_.size()) return;
        lock.unlock();
        checkNextBlock();
        lock.lock();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the ones running, this one among them, do it all.
  }
}

void PreviewChecks::finish() {
  if (filling_ && filling_->count > 0) publish();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

bool PreviewChecks::checkNextBlock() {
  Block* block = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || nextBlock_ == blocks_.size()) return false;
    block = blocks_[nextBlock_++].get();
  }
  PreviewChecker().check(block->images, block->count, block->previews);
  block->done.store(true, std::memory_order_release);
  { const std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
  return true;
}

bool PreviewChecks::isPreview(size_t ordinal) {
  // After finish() this thread alone changes nothing in blocks_.
  const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), ordinal,
                                      [](size_t wanted, const std::unique_ptr<Block>& block) {
                                        return wanted < block->ordinals[0];
                                      });
  if (after == blocks_.begin()) return false;
  Block& block = **std::prev(after);
  const size_t* const begin = block.ordinals;
  const size_t* const end = begin + block.count;
  const size_t* const found = std::lower_bound(begin, end, ordinal);
  if (found == end || *found != ordinal) return false;
  while (!block.done.load(std::memory_order_acquire)) {
    // Rather than wait, this thread checks blocks of its own until none is left.
    if (checkNextBlock()) continue;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&block] { return block.done.load(std::memory_order_acquire); });
  }
  return block.previews[found - begin] != 0;
}

const json& arrayOf(const json& node, const char* key) {
  static const json kEmpty = json::array();
  if (!node.is_object()) return kEmpty;
  const auto it = node.find(key);
  return it != node.end() && it->is_array() ? *it : kEmpty;
}

void forEachCategory(const json& root, const std::function<void(const json&, size_t)>& visit) {
  std::vector<std::pair<const json*, size_t>> pending = {{&root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    visit(*node, depth);
    const json& children = arrayOf(*node, Listing::kSubcategory);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.emplace_back(&*child, depth + 1);
    }
  }
}

void sortByName(json& root) {
  std::vector<json*> pending = {&root};
  while (!pending.empty()) {
    json& node = *pending.back();
    pending.pop_back();
    if (!node.is_object()) continue;
    sortMembers(node, Listing::kTemplates, Listing::kTitle);
    sortMembers(node, Listing::kSubcategory, Listing::kCategory);
    const auto children = node.find(Listing::kSubcategory);
    if (children == node.end() || !children->is_array()) continue;
    for (json& child : *children) pending.push_back(&child);
  }
}

bool ListingText::read(JsonScanner& scanner) {
  categories_.clear();
  templateCount_ = 0;
  for (std::string_view& picture : defaults_) picture = std::string_view();
  if (scanner.peek() != '{') return scanner.skipValue();
  scanner.beginObject();
  std::string decoded;
  std::string_view defaults[3];
  bool hasTree = false;
  for (std::string_view key; scanner.nextMember(key);) {
    if (key == Listing::kDefaults && scanner.peek() == '{') {
      scanner.beginObject();
      for (std::string_view& picture : defaults) picture = std::string_view();
      for (std::string_view member; scanner.nextMember(member);) {
        const Listing::KindFormat* kind = nullptr;
        for (const Listing::KindFormat& format : Listing::kKinds) {
          if (member == format.defaultKey) kind = &format;
        }
        std::string_view value;
        if (!scanner.readTextOf(value, decoded)) return false;
        if (kind) defaults[static_cast<int>(kind->kind)] = keep(value, decoded);
      }
    } else if (key == Listing::kTemplateStruct) {
      categories_.clear();
      hasTree = true;
      readTree(scanner);
    } else {
      if (key == Listing::kDefaults)
        for (std::string_view& picture : defaults) picture = std::string_view();
      scanner.skipValue();
    }
    if (!scanner.ok()) break;
  }
  if (!scanner.ok()) {
    categories_.clear();
    return false;
  }
  for (int i = 0; i < 3; ++i) defaults_[i] = defaults[i];
  if (!hasTree) categories_.clear();
  escapes_ = scanner.sawEscapes();
  return true;
}

std::string_view ListingText::keep(std::string_view value, std::string& decoded) const {
  if (value.data() != decoded.data() || value.empty()) return value;
  return decoded_.emplace_back(std::move(decoded));
}

// The category at the scanner (an object, or any other value, which has
// nothing), and those below it.
void ListingText::readTree(JsonScanner& scanner) {
  struct Open {
    size_t category;
    bool inChildren;  // reading its "subcategory" array
  };
  std::vector<Open> open;
  const auto enter = [&](size_t category) {
    if (scanner.peek() == '{') {
      scanner.beginObject();
      open.push_back({category, false});
    } else {
      scanner.skipValue();
    }
  };
  std::string decoded;
  categories_.emplace_back();
  enter(0);
  while (!open.empty() && scanner.ok()) {
    Open& top = open.back();
    if (top.inChildren) {
      if (!scanner.nextElement()) {
        top.inChildren = false;
        continue;
      }
      const size_t child = categories_.size();
      categories_.emplace_back();
      categories_[top.category].children.push_back(child);
      enter(child);
      continue;
    }
    std::string_view key;
    if (!scanner.nextMember(key)) {
      open.pop_back();
      continue;
    }
    Category& category = categories_[top.category];
    if (key == Listing::kCategory) {
      std::string_view name;
      if (scanner.readTextOf(name, decoded)) category.name = keep(name, decoded);
    } else if (key == Listing::kTemplates) {
      std::string_view templates;
      const bool array = scanner.peek() == '[';
      category.kept.clear();
      category.templates = std::string_view();
      category.firstTemplate = templateCount_;
      if ((keepTemplates_ || checks_) && array) {
        // Read one by one: the templates are kept, or their pictures gathered.
        const size_t begin = scanner.position();
        scanner.beginArray();
        while (scanner.nextElement()) {
          Template found;
          if (!readTemplate(scanner, found, decoded)) break;
          found.ordinal = templateCount_++;
          if (keepTemplates_) {
            category.kept.push_back(found);
          } else if (!found.image.empty()) {
            checks_->add(found.ordinal, found.image);
          }
        }
        if (!keepTemplates_ && scanner.ok())
          category.templates = scanner.textBetween(begin, scanner.position());
      } else if (scanner.skipValue(&templates)) {
        category.templates = array ? templates : std::string_view();
      }
    } else if (key == Listing::kSubcategory) {
      category.children.clear();
      if (scanner.peek() == '[') {
        scanner.beginArray();
        top.inChildren = true;
      } else {
        scanner.skipValue();
      }
    } else {
      scanner.skipValue();
    }
  }
}

bool ListingText::readTemplate(JsonScanner& scanner, Template& found, std::string& decoded) const {
  if (scanner.peek() != '{') return scanner.skipValue();
  scanner.beginObject();
  for (std::string_view key; scanner.nextMember(key);) {
    std::string_view* field = key == Listing::kTitle   ? &found.title
                              : key == Listing::kUrl   ? &found.url
                              : key == Listing::kImage ? &found.image
                                                       : nullptr;
    std::string_view value;
    if (!scanner.readTextOf(value, decoded)) return false;
    if (field) *field = keep(value, decoded);
  }
  if (keepTemplates_) {
    // Counted now, while the picture's text is still in the processor's caches.
    constexpr std::string_view prefix = Listing::kDataUriPrefix;
    std::string_view data = found.image;
    if (data.compare(0, prefix.size(), prefix) == 0) data.remove_prefix(prefix.size());
    found.pictureBytes = scanner.decodedSizeOf(data);
  }
  return scanner.ok();
}

std::string_view ListingText::defaultPicture(Listing::Kind kind) const {
  return defaults_[static_cast<int>(kind)];
}

void ListingText::sortByName() {
  sorted_ = true;
  std::vector<std::pair<std::string, size_t>> named;
  for (Category& category : categories_) {
    if (category.children.size() < 2) continue;
    named.clear();
    for (const size_t child : category.children) {
      named.emplace_back(Core::base64::decode(std::string(categories_[child].name)), child);
    }
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return before(a.first, b.first); });
    for (size_t i = 0; i < named.size(); ++i) category.children[i] = named[i].second;
  }
}

void ListingText::forEachCategory(const std::function<void(std::string_view, size_t)>& visit,
                                  const std::function<void(const Template&, size_t)>& unit) const {
  if (categories_.empty()) return;
  std::string decoded;
  std::vector<std::pair<std::string, Template>> sorted;
  std::vector<std::pair<size_t, size_t>> pending = {{0, 0}};
  while (!pending.empty()) {
    const auto [index, depth] = pending.back();
    pending.pop_back();
    const Category& category = categories_[index];
    visit(category.name, depth);
    JsonScanner scanner(category.templates, /*checked=*/true, escapes_);
    sorted.clear();
    size_t ordinal = category.firstTemplate;
    if (!category.templates.empty() && scanner.beginArray()) {
      while (scanner.nextElement()) {
        Template found;
        if (!readTemplate(scanner, found, decoded)) break;
        found.ordinal = ordinal++;
        if (sorted_) {
          sorted.emplace_back(Core::base64::decode(std::string(found.title)), found);
        } else {
          unit(found, depth);
        }
      }
    }
    for (const Template& found : category.kept) {
      if (sorted_) {
        sorted.emplace_back(Core::base64::decode(std::string(found.title)), found);
      } else {
        unit(found, depth);
      }
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return before(a.first, b.first); });
    for (const auto& named : sorted) unit(named.second, depth);
    for (auto child = category.children.rbegin(); child != category.children.rend(); ++child) {
      pending.emplace_back(*child, depth + 1);
    }
  }
}

bool sortOption(const Invocation& invocation) {
  if (!invocation.has("--sort")) return false;
  const std::string order = invocation.value("--sort");
  if (order != "name") throw UsageError("unknown order '" + order + "' (name)");
  return true;
}

FolderProblem folderProblem(const std::string& folder, bool create, const std::string& name,
                            bool canCreate) {
  boost::system::error_code error;
  const auto status = boost::filesystem::status(folder, error);
  if (status.type() == boost::filesystem::file_not_found) {
    if (!create) {
      return {FolderProblem::kUnusable,
              name + " does not exist" + (canCreate ? " (--create makes it)" : "")};
    }
    boost::filesystem::create_directories(folder, error);
    if (error) return {FolderProblem::kUnusable, "cannot create " + name + ": " + error.message()};
    return {};
  }
  if (error) return {FolderProblem::kUnusable, "cannot reach " + name + ": " + error.message()};
  if (status.type() != boost::filesystem::directory_file) {
    return {FolderProblem::kUnusable, name + " is not a folder"};
  }
  if (::access(folder.c_str(), R_OK | X_OK) != 0) {
    return {FolderProblem::kUnreadable, "cannot read " + name + ": " + std::strerror(errno)};
  }
  return {};
}

int prepareFolder(const Invocation& invocation, bool create, std::string& folder) {
  if (!invocation.operands().empty()) {
    folder = folderToStore(invocation.operands()[0]);
    const FolderProblem problem = folderProblem(folder, create, folder);
    if (problem.kind != FolderProblem::kNone) return fail(problem.message);
    return invocation.has("--no-store") ? lookWithoutStoring(folder) : storeFolder(folder);
  }
  const int status = storedFolder(folder);
  if (status != kSuccess) return status;
  if (folder.empty()) return nothingStored();
  const FolderProblem problem =
      folderProblem(folder, create, "the stored templates folder " + folder);
  return problem.kind == FolderProblem::kNone ? kSuccess : fail(problem.message);
}

namespace {

// The kinds as the plug-in spells them; the command takes them in any case.
constexpr const char* kKinds[] = {Listing::kAllKinds,
                                  Listing::format(Listing::Kind::Document).filter,
                                  Listing::format(Listing::Kind::Spreadsheet).filter,
                                  Listing::format(Listing::Kind::Presentation).filter};

}  // namespace

std::string kindOption(const Invocation& invocation) {
  if (!invocation.has("--filter")) return "All";
  const std::string wanted = invocation.value("--filter");
  for (const char* kind : kKinds) {
    if (boost::algorithm::iequals(wanted, kind)) return kind;
  }
  throw UsageError("unknown kind '" + wanted + "' (All, Documents, Spreadsheet or Presentation)");
}

int listingFailed(const std::string& folder, const std::string& message) {
  if (folder.empty()) {
    fail("no templates folder is stored; run vetra-host set-path DIR");
    return fail("the plug-in answered: " + message);
  }
  fail("the listing of " + folder + " failed: " + message);
  // What a listing trips over is in the folder: a picture that is a folder,
  // a file that vanished; the check names it.
  return fail("'vetra-host check " + folder + "' tells what in the folder is amiss");
}

}  // namespace Vetra::Host
