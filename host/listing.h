// What vetra-host's commands make of a "get_templates" answer: one rule of
// what counts as a preview, the order by name, and the templates folder that
// a command works on. Single-threaded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/cli.h"
#include "vetra/listing_format.h"

namespace Vetra::Host {

class JsonScanner;
class PreviewChecks;

// True when `image`, a template's "image" value, is a preview the template
// dialog can show: picture data after the PNG data-URI prefix (`asData`), or
// the Base64 text of the path of a readable regular file that is not empty
// and not larger than the plug-in reads. An empty file, a folder, a picture
// too large or one that could not be read counts as none,
// and the default picture of the template's kind stands in for it.
bool hasPreview(std::string_view image, bool asData);

// `value` when it is a string, else the empty text.
std::string textOf(const nlohmann::json& value);

// The array `key` of `node`, by reference; an empty array when it is missing
// or no array.
const nlohmann::json& arrayOf(const nlohmann::json& node, const char* key);

// Calls `visit(category, depth)` for `root` (a "template_struct", depth 0) and
// every category below it, each before its children, in the answer's order.
// Iterative and without copies, so that a listing nested thousands of levels
// deep costs neither the stack nor memory beyond its own. For the commands
// that read the parsed tree (rows, summaries, snapshots); the plain listing
// reads the answer's text through ListingText.
void forEachCategory(const nlohmann::json& root,
                     const std::function<void(const nlohmann::json&, size_t)>& visit);

// Orders the categories and the templates of `node` (a "template_struct"),
// and of every category below it, by their decoded names in the collation
// of the user's locale (LC_COLLATE), byte order breaking ties.
void sortByName(nlohmann::json& node);

// The kind that --filter asks for, as the plug-in spells it ("All" when it
// is not given); the option takes the kinds in any case. Throws UsageError
// for an unknown one.
std::string kindOption(const Invocation& invocation);

// A "get_templates" answer's "data", read from its text (which must outlive
// it) as ask() checks it: the default pictures, and the
// categories with where their templates lie in the text. The templates are read from there as they
// are visited, so that the listing costs little memory beyond its text: a few words a category, and
// none a template unless sorted. Names, titles, paths and pictures are as the answer holds them; a
// member that is missing or not a string is the empty text, a category or template that is no
// object has none. Iterative: nesting thousands of levels deep costs
// neither the stack nor memory beyond its own.
class ListingText {
 public:
  struct Template {
    std::string_view title, url, image;
    // With kept templates, what a picture sent as data decodes to (the
    // bytes after the data-URI prefix), counted as the text is read.
    size_t pictureBytes = 0;
    size_t ordinal = 0;  // its place among the listing's templates, in the answer's order
  };

  // `keepTemplates`: the templates are kept as they are read (a few words
  // each), for a listing whose pictures make the text far larger than
  // that, so that it is not read a second time. `checks`, when given, gets
  // each template's picture as the text is read, so that the checks of
  // the previews start before the listing is printed.
  explicit ListingText(bool keepTemplates = false, PreviewChecks* checks = nullptr)
      : keepTemplates_(keepTemplates), checks_(checks) {}

  // Reads the answer's "data" from `scanner` (a DataReader of ask()),
  // checking it; false when it is not JSON. The text must not move
  // afterwards (an Answer's text of a listing, which is never short, moves
  // with its buffer).
  bool read(JsonScanner& scanner);

  // The default picture of `kind`.
  std::string_view defaultPicture(Listing::Kind kind) const;

  // Orders the categories and templates as sortByName() does.
  void sortByName();

  // Calls `category(name, depth)` for the "template_struct" (depth 0) and
  // every category below it, each before its children, then `unit(template,
  // depth)` for each of its templates. The views passed to them are valid
  // as long as the object.
  void forEachCategory(const std::function<void(std::string_view, size_t)>& category,
                       const std::function<void(const Template&, size_t)>& unit) const;

 private:
  struct Category {
    std::string_view name;
    std::string_view templates;  // the text of its "templates" array
    size_t firstTemplate = 0;    // the ordinal of its first template
    std::vector<Template> kept;  // or, when kept, the templates themselves
    std::vector<size_t> children;
  };

  // `value`, kept in decoded_ when it is the text decoded from escapes.
  std::string_view keep(std::string_view value, std::string& decoded) const;
  void readTree(JsonScanner& scanner);
  // The template at the scanner, or none when it is no object.
  bool readTemplate(JsonScanner& scanner, Template& found, std::string& decoded) const;

  bool keepTemplates_ = false;
  PreviewChecks* checks_ = nullptr;
  size_t templateCount_ = 0;  // ordinals given so far
  bool escapes_ = true;       // whether the text may hold escapes
  std::string_view defaults_[3];
  std::vector<Category> categories_;  // the "template_struct" first, when there is one
  bool sorted_ = false;
  mutable std::deque<std::string> decoded_;  // the texts with escapes, decoded
};

// hasPreview(image, false) for the pictures of a listing, asked on a few
// threads as they are added, while the command reads and prints the
// listing: each check asks the file system once or twice, which for a
// large listing takes about as long as the listing itself. The pictures'
// texts must outlive the object.
class PreviewChecks {
 public:
  PreviewChecks() = default;
  ~PreviewChecks();  // waits for the checks under way
  PreviewChecks(const PreviewChecks&) = delete;
  PreviewChecks& operator=(const PreviewChecks&) = delete;

  // The picture of the template with `ordinal`, in the order of ordinals.
  void add(size_t ordinal, std::string_view image);
  // No more pictures come.
  void finish();

  // Whether the template with `ordinal` has a preview: false when it has no
  // picture; else the check of its picture, waited for (or made on this
  // thread) when it is not done yet. After finish().
  bool isPreview(size_t ordinal);

 private:
  static constexpr size_t kBlock = 256;  // pictures checked at a time
  struct Block {
    size_t ordinals[kBlock];
    std::string_view images[kBlock];
    char previews[kBlock];
    size_t count = 0;
    std::atomic<bool> done{false};
  };

  // Hands the block being filled to the checks.
  void publish();
  // Checks the next published block not yet taken; false when there is none.
  bool checkNextBlock();

  std::unique_ptr<Block> filling_;              // this thread's, until published
  std::vector<std::unique_ptr<Block>> blocks_;  // published, in order; under mutex_
  size_t nextBlock_ = 0;                        // the next to take; under mutex_
  bool finished_ = false;                       // under mutex_
  bool stopping_ = false;                       // under mutex_
  std::mutex mutex_;
  std::condition_variable changed_;  // a block published or done, or finished
  std::vector<std::thread> helpers_;
};

// True when the invocation asks for --sort name. Throws UsageError for
// another order.
bool sortOption(const Invocation& invocation);

// What keeps `folder` from serving as a templates folder, in a message that
// calls it `name`: it does not exist (unless `create`, which makes it; the
// message mentions --create when `canCreate`), it is not a folder, or it
// cannot be read.
struct FolderProblem {
  enum Kind { kNone, kUnreadable, kUnusable } kind = kNone;
  std::string message;
};
FolderProblem folderProblem(const std::string& folder, bool create, const std::string& name,
                            bool canCreate = true);

// The templates folder a listing command works on: DIR when given, stored
// through "set_templates_path" first (unless --no-store: then looked at with
// settings of its own, lookWithoutStoring()), else the stored folder. A folder that
// does not exist is refused unless `create` is set (then it is made), and so
// is one that is not a folder or cannot be read, and so is nothing stored.
// Returns kSuccess, or the exit status after a message. `folder` gets the
// folder.
int prepareFolder(const Invocation& invocation, bool create, std::string& folder);

// Reports a failed listing: in words a person can act on where the failure
// is a known one (nothing stored), then the plug-in's own message; for a
// folder, with the check that finds what the listing trips over.
int listingFailed(const std::string& folder, const std::string& message);

}  // namespace Vetra::Host
