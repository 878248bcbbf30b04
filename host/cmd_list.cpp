// vetra-host list [DIR] [--images] [--filter KIND] [--json]: stores DIR as the
// templates folder when given, asks for the listing and prints the category
// tree with decoded names, or the raw answer with --json.
#include <boost/filesystem/operations.hpp>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "host/commands.h"
#include "vetra/listing_format.h"

using nlohmann::json;

namespace Vetra::Host {
namespace {

namespace base64 = Core::base64;

constexpr char kUsage[] =
    "usage: vetra-host list [DIR] [--images] [--filter KIND] [--json]\n"
    "  DIR            store DIR as the templates folder first\n"
    "  --images       ask for the pictures themselves, not their paths\n"
    "  --filter KIND  All, Documents, Spreadsheet or Presentation\n"
    "  --json         print the plug-in's answer as it comes\n";

// The kinds as the plug-in spells them; the command takes them in any case.
constexpr const char* kKinds[] = {Listing::kAllKinds,
                                  Listing::format(Listing::Kind::Document).filter,
                                  Listing::format(Listing::Kind::Spreadsheet).filter,
                                  Listing::format(Listing::Kind::Presentation).filter};

struct Options {
  std::string folder;
  std::string kind = "All";
  bool images = false;
  bool raw = false;
};

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Fills `options` from the words after "list"; false on a word it does not take.
bool parseOptions(const Args& args, Options& options) {
  bool folderGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--images") {
      options.images = true;
    } else if (word == "--json") {
      options.raw = true;
    } else if (word == "--filter" && i + 1 < args.size()) {
      const std::string& wanted = args[++i];
      bool known = false;
      for (const char* kind : kKinds) {
        if (equalsIgnoringCase(wanted, kind)) {
          options.kind = kind;
          known = true;
        }
      }
      if (!known) {
        std::fprintf(stderr, "vetra-host list: unknown kind '%s'\n", wanted.c_str());
        return false;
      }
    } else if (!folderGiven && !word.empty() && word[0] != '-') {
      options.folder = word;
      folderGiven = true;
    } else {
      std::fprintf(stderr, "vetra-host list: unexpected argument '%s'\n", word.c_str());
      return false;
    }
  }
  return true;
}

// The folder as the plug-in should store it: absolute, so that later
// requests from elsewhere find it, and without a trailing "/".
std::string folderToStore(const std::string& folder) {
  std::string text = boost::filesystem::absolute(folder).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.size() > 2 && text.compare(text.size() - 2, 2, "/.") == 0) text.resize(text.size() - 2);
  return text;
}

// Prints the message of an error answer; true when `answer` is none.
bool reportError(const json& answer) {
  const std::string message = errorMessage(answer);
  if (message.empty()) return true;
  std::fprintf(stderr, "vetra-host list: %s\n", message.c_str());
  return false;
}

std::string text(const json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// What the listing says of a picture: its decoded path, or the size of the
// picture it carries.
std::string describePicture(const std::string& value, bool images) {
  constexpr std::string_view kDataUri = Listing::kDataUriPrefix;
  if (!images) return base64::decode(value);
  std::string data = value;
  if (data.compare(0, kDataUri.size(), kDataUri) == 0) data.erase(0, kDataUri.size());
  return std::to_string(base64::decode(data).size()) + " bytes of picture";
}

struct Counts {
  size_t templates = 0;
  size_t categories = 0;
  size_t previews = 0;
};

void printNode(std::FILE* out, const json& node, const std::string& indent, bool images,
               Counts& counts) {
  for (const json& unit : node.value(Listing::kTemplates, json::array())) {
    const std::string title = base64::decode(text(unit.value(Listing::kTitle, json())));
    const std::string file =
        boost::filesystem::path(base64::decode(text(unit.value(Listing::kUrl, json()))))
            .filename()
            .string();
    const std::string image = text(unit.value(Listing::kImage, json()));
    std::fprintf(out, "%s%s  (%s", indent.c_str(), title.c_str(), file.c_str());
    if (!image.empty()) {
      ++counts.previews;
      std::fputs(", preview", out);
      if (images) std::fprintf(out, ": %s", describePicture(image, true).c_str());
    }
    std::fputs(")\n", out);
    ++counts.templates;
  }
  for (const json& child : node.value(Listing::kSubcategory, json::array())) {
    ++counts.categories;
    std::fprintf(out, "%s%s/\n", indent.c_str(),
                 base64::decode(text(child.value(Listing::kCategory, json()))).c_str());
    printNode(out, child, indent + "  ", images, counts);
  }
}

// The stored templates folder, decoded; empty when the plug-in does not say.
std::string storedFolder(const PluginSession& plugin) {
  bool ok = false;
  const json answer =
      json::parse(plugin.request(R"({"method":"get_templates_path","args":null})", ok));
  return ok && answer.value("error", json()).is_null()
             ? base64::decode(text(answer.value("data", json())))
             : "";
}

void printListing(std::FILE* out, const std::string& folder, const json& data, bool images) {
  if (!folder.empty()) std::fprintf(out, "Templates folder: %s\n", folder.c_str());
  const json defaults = data.value(Listing::kDefaults, json::object());
  const auto picture = [&defaults](Listing::Kind kind) {
    return text(defaults.value(Listing::format(kind).defaultKey, json()));
  };
  const std::string document = picture(Listing::Kind::Document);
  const std::string spreadsheet = picture(Listing::Kind::Spreadsheet);
  const std::string presentation = picture(Listing::Kind::Presentation);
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
  printNode(out, data.value(Listing::kTemplateStruct, json::object()), "", images, counts);
  std::fprintf(out, "\n%zu template%s in %zu categor%s, %zu with a preview\n", counts.templates,
               counts.templates == 1 ? "" : "s", counts.categories,
               counts.categories == 1 ? "y" : "ies", counts.previews);
}

}  // namespace

int runList(const PluginSession& plugin, const Args& args) {
  Options options;
  if (!parseOptions(args, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // DIR becomes the stored templates folder, as with set-path.
  if (!options.folder.empty()) {
    const int status = runSetPath(plugin, Args{folderToStore(options.folder)});
    if (status != 0) return status;
  }

  json listingArgs = {{"imageAsBase64", options.images},
                      {"filter", {{"search_types", options.kind}}}};
  bool ok = false;
  const std::string answerText =
      plugin.request(json{{"method", "get_templates"}, {"args", listingArgs}}.dump(), ok);
  std::FILE* out = answerStream();
  if (options.raw) {
    std::fwrite(answerText.data(), 1, answerText.size(), out);
    std::fputc('\n', out);
    return ok && json::parse(answerText).value("error", json()).is_null() ? 0 : 1;
  }
  const json answer = json::parse(answerText);
  if (!reportError(answer)) return 1;
  printListing(out, storedFolder(plugin), answer.value("data", json::object()), options.images);
  return 0;
}

}  // namespace Vetra::Host
