// vetra-host list: stores DIR as the templates folder when given, asks for
// the listing and prints the category tree with decoded names, one full path
// per template (--paths), or the answer itself (--json).
#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.h"
#include "host/commands.h"
#include "host/console.h"
#include "host/listing.h"
#include "host/requests.h"
#include "vetra/listing_format.h"

using nlohmann::json;

namespace Vetra::Host {
namespace {

namespace base64 = Core::base64;

// The kinds as the plug-in spells them; the command takes them in any case.
constexpr const char* kKinds[] = {Listing::kAllKinds,
                                  Listing::format(Listing::Kind::Document).filter,
                                  Listing::format(Listing::Kind::Spreadsheet).filter,
                                  Listing::format(Listing::Kind::Presentation).filter};

// The kind as the plug-in spells it. Throws UsageError for an unknown one.
std::string kindOption(const Invocation& invocation) {
  if (!invocation.has("--filter")) return "All";
  const std::string wanted = invocation.value("--filter");
  for (const char* kind : kKinds) {
    if (boost::algorithm::iequals(wanted, kind)) return kind;
  }
  throw UsageError("unknown kind '" + wanted + "' (All, Documents, Spreadsheet or Presentation)");
}

// What the listing says of a picture: its decoded path, or the size of the
// picture it carries.
std::string describePicture(std::string_view value, bool images) {
  if (!images) return base64::decode(std::string(value));
  constexpr std::string_view kDataUri = Listing::kDataUriPrefix;
  if (value.compare(0, kDataUri.size(), kDataUri) == 0) value.remove_prefix(kDataUri.size());
  return std::to_string(base64::decodedSize(value.data(), value.size())) + " bytes of picture";
}

std::string decoded(std::string_view text) { return base64::decode(std::string(text)); }

struct Counts {
  size_t templates = 0;
  size_t categories = 0;
  size_t previews = 0;
};

// Indentation stops growing below this depth: a listing nested thousands of
// levels deep would otherwise print a square number of spaces.
constexpr size_t kDeepestIndent = 64;

void printTree(std::FILE* out, const ListingText& listing, bool images, Counts& counts) {
  // Which picture paths are previews is asked for all of them first, at once.
  std::vector<std::string_view> paths;
  if (!images) {
    listing.forEachCategory([](std::string_view, size_t) {},
                            [&paths](const ListingText::Template& unit, size_t) {
                              if (!unit.image.empty()) paths.push_back(unit.image);
                            });
  }
  const std::vector<char> previews = previewsOf(paths);
  size_t nextPath = 0;
  std::string indent;
  listing.forEachCategory(
      [&](std::string_view name, size_t depth) {
        if (depth > 0) {
          ++counts.categories;
          indent.assign(2 * std::min(depth - 1, kDeepestIndent), ' ');
          std::fprintf(out, "%s%s/\n", indent.c_str(), decoded(name).c_str());
        }
        indent.assign(2 * std::min(depth, kDeepestIndent), ' ');
      },
      [&](const ListingText::Template& unit, size_t) {
        const std::string title = decoded(unit.title);
        const std::string file = boost::filesystem::path(decoded(unit.url)).filename().string();
        std::fprintf(out, "%s%s  (%s", indent.c_str(), title.c_str(), file.c_str());
        const bool preview =
            images ? hasPreview(unit.image, true) : !unit.image.empty() && previews[nextPath++];
        if (preview) {
          ++counts.previews;
          std::fputs(", preview", out);
          if (images) std::fprintf(out, ": %zu bytes of picture", unit.pictureBytes);
        }
        std::fputs(")\n", out);
        ++counts.templates;
      });
}

// One full path per template, in the tree's order.
void printPaths(std::FILE* out, const ListingText& listing) {
  listing.forEachCategory([](std::string_view, size_t) {},
                          [out](const ListingText::Template& unit, size_t) {
                            const std::string path = decoded(unit.url);
                            std::fwrite(path.data(), 1, path.size(), out);
                            std::fputc('\n', out);
                          });
}

void printListing(std::FILE* out, const std::string& folder, const ListingText& listing,
                  bool images) {
  if (!folder.empty()) std::fprintf(out, "Templates folder: %s\n", folder.c_str());
  const std::string_view document = listing.defaultPicture(Listing::Kind::Document);
  const std::string_view spreadsheet = listing.defaultPicture(Listing::Kind::Spreadsheet);
  const std::string_view presentation = listing.defaultPicture(Listing::Kind::Presentation);
  if (document == spreadsheet && document == presentation) {
    std::fprintf(out, "Default picture: %s\n", describePicture(document, images).c_str());
  } else {
    std::fprintf(
        out, "Default pictures:\n  documents: %s\n  spreadsheets: %s\n  presentations: %s\n",
        describePicture(document, images).c_str(), describePicture(spreadsheet, images).c_str(),
        describePicture(presentation, images).c_str());
  }
  std::fputc('\n', out);
  Counts counts;
  printTree(out, listing, images, counts);
  std::fprintf(out, "\n%zu template%s in %zu categor%s, %zu with a preview\n", counts.templates,
               counts.templates == 1 ? "" : "s", counts.categories,
               counts.categories == 1 ? "y" : "ies", counts.previews);
}

int runList(const Invocation& invocation) {
  const std::string kind = kindOption(invocation);
  const bool images = invocation.has("--images");
  const bool raw = invocation.has("--json");
  const bool paths = invocation.has("--paths");
  const bool sorted = sortOption(invocation);
  if (paths && (raw || images)) throw UsageError("--paths goes with neither --json nor --images");

  std::string folder;
  const int status = prepareFolder(invocation, invocation.has("--create"), folder);
  if (status != kSuccess) return status;
  // The tree is read from the answer's text as it is checked, unless the
  // answer itself is printed.
  ListingText listing(/*keepTemplates=*/images);
  DataReader readListing;
  if (!raw) readListing = [&listing](JsonScanner& scanner) { return listing.read(scanner); };
  Answer answer =
      ask(json{{"method", "get_templates"},
               {"args", {{"imageAsBase64", images}, {"filter", {{"search_types", kind}}}}}},
          AnswerData::kAsText, readListing);
  std::FILE* out = answerStream();
  if (!answer.succeeded) {
    // --json shows the error answer too, as it comes.
    if (raw) std::fprintf(out, "%s\n", answer.text.c_str());
    return listingFailed(folder, answer.message);
  }

  if (raw && sorted) {
    json data = json::parse(answer.dataText());
    if (!data.is_object()) data = json::object();
    sortByName(data[Listing::kTemplateStruct]);
    const std::string text = json{{"data", std::move(data)}, {"error", nullptr}}.dump();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
  } else if (raw) {
    std::fwrite(answer.text.data(), 1, answer.text.size(), out);
    std::fputc('\n', out);
  } else {
    if (sorted) listing.sortByName();
    if (paths) {
      printPaths(out, listing);
    } else {
      printListing(out, folder, listing, images);
    }
  }
  return kSuccess;
}

}  // namespace

const CommandSpec kListCommand = {
    "list",
    "[DIR]",
    0,
    1,
    {{"--create", 0, nullptr, "make DIR (or the stored folder) when it does not exist"},
     {"--images", 0, nullptr, "ask for the pictures themselves, not their paths"},
     {"--filter", 0, "KIND", "All, Documents, Spreadsheet or Presentation"},
     {"--sort", 0, "name", "order categories and templates by name"},
     {"--paths", 0, nullptr, "print one full path per template, nothing else"},
     {"--json", 0, nullptr, "print the plug-in's answer as it comes"}},
    "list the templates (DIR becomes the stored templates folder)",
    "A template counts as having a preview when its picture is a readable file\n"
    "that is not empty nor larger than the plug-in reads; the default picture of\n"
    "its kind stands in for the others.\n",
    runList,
};

}  // namespace Vetra::Host
