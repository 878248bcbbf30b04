// vetra-host list: stores DIR as the templates folder when given, asks for
// the listing and prints the category tree with decoded names, one full path
// per template (--paths), or the answer itself (--json).
#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "host/commands.h"
#include "host/console.h"
#include "host/document_properties.h"
#include "host/list_formats.h"
#include "host/listing.h"
#include "host/printable.h"
#include "host/replace_file.h"
#include "host/requests.h"
#include "host/snapshot.h"
#include "vetra/listing_format.h"

using nlohmann::json;

namespace Vetra::Host {
namespace {

namespace base64 = Core::base64;

// What the listing says of a picture: its decoded path, or the size of the
// picture it carries.
std::string describePicture(const std::string& value, bool images) {
  if (!images) return base64::decode(value);
  std::string data = value;
  constexpr std::string_view kDataUri = Listing::kDataUriPrefix;
  if (data.compare(0, kDataUri.size(), kDataUri) == 0) data.erase(0, kDataUri.size());
  return std::to_string(base64::decode(data).size()) + " bytes of picture";
}

struct Counts {
  size_t templates = 0;
  size_t categories = 0;
  size_t previews = 0;
};

// Indentation stops growing below this depth: a listing nested thousands of
// levels deep would otherwise print a square number of spaces.
constexpr size_t kDeepestIndent = 64;

// With `properties`, a template whose document has a title of its own other
// than the dialog's shows it after the file.
void printTree(std::FILE* out, const json& root, bool images, bool properties, Counts& counts) {
  forEachCategory(root, [&](const json& node, size_t depth) {
    if (depth > 0) {
      ++counts.categories;
      const std::string indent(2 * std::min(depth - 1, kDeepestIndent), ' ');
      std::fprintf(
          out, "%s%s/\n", indent.c_str(),
          printable(base64::decode(textOf(node.value(Listing::kCategory, json())))).c_str());
    }
    const std::string indent(2 * std::min(depth, kDeepestIndent), ' ');
    for (const json& unit : arrayOf(node, Listing::kTemplates)) {
      const std::string title = base64::decode(textOf(unit.value(Listing::kTitle, json())));
      const std::string path = base64::decode(textOf(unit.value(Listing::kUrl, json())));
      const std::string file = boost::filesystem::path(path).filename().string();
      const std::string image = textOf(unit.value(Listing::kImage, json()));
      std::fprintf(out, "%s%s  (%s", indent.c_str(), printable(title).c_str(),
                   printable(file).c_str());
      if (hasPreview(image, images)) {
        ++counts.previews;
        std::fputs(", preview", out);
        if (images) std::fprintf(out, ": %s", describePicture(image, true).c_str());
      }
      std::fputc(')', out);
      if (properties) {
        const std::string own = documentTitle(path);
        if (!own.empty() && own != title) {
          std::fprintf(out, "  document title: \"%s\"", printable(own).c_str());
        }
      }
      std::fputc('\n', out);
      ++counts.templates;
    }
  });
}

// One full path per template, in the tree's order: a line each, with
// control bytes escaped, or (`nul`) the bytes as they are, each path ended
// by a NUL, for xargs -0.
void printPaths(std::FILE* out, const json& root, bool nul) {
  forEachCategory(root, [out, nul](const json& node, size_t) {
    for (const json& unit : arrayOf(node, Listing::kTemplates)) {
      std::string path = base64::decode(textOf(unit.value(Listing::kUrl, json())));
      if (!nul) path = printable(path);
      std::fwrite(path.data(), 1, path.size(), out);
      std::fputc(nul ? '\0' : '\n', out);
    }
  });
}

void printListing(std::FILE* out, const std::string& folder, const json& data, bool images,
                  bool properties) {
  if (!folder.empty()) std::fprintf(out, "Templates folder: %s\n", printable(folder).c_str());
  const json defaults = data.value(Listing::kDefaults, json::object());
  const auto picture = [&defaults](Listing::Kind kind) {
    return textOf(defaults.value(Listing::format(kind).defaultKey, json()));
  };
  const std::string document = picture(Listing::Kind::Document);
  const std::string spreadsheet = picture(Listing::Kind::Spreadsheet);
  const std::string presentation = picture(Listing::Kind::Presentation);
  if (defaultPictureKeptOut()) {
    std::fputs(
        "Default picture: the built-in one (the folder has no default.png; --no-store "
        "writes none into it)\n",
        out);
  } else if (document == spreadsheet && document == presentation) {
    std::fprintf(out, "Default picture: %s\n", describePicture(document, images).c_str());
  } else {
    std::fprintf(
        out, "Default pictures:\n  documents: %s\n  spreadsheets: %s\n  presentations: %s\n",
        describePicture(document, images).c_str(), describePicture(spreadsheet, images).c_str(),
        describePicture(presentation, images).c_str());
  }
  std::fputc('\n', out);
  Counts counts;
  const auto tree = data.find(Listing::kTemplateStruct);
  if (tree != data.end()) printTree(out, *tree, images, properties, counts);
  std::fprintf(out, "\n%zu template%s in %zu categor%s, %zu with a preview\n", counts.templates,
               counts.templates == 1 ? "" : "s", counts.categories,
               counts.categories == 1 ? "y" : "ies", counts.previews);
}

int runList(const Invocation& invocation) {
  const std::string kind = kindOption(invocation);
  const bool images = invocation.has("--images");
  const bool raw = invocation.has("--json");
  const bool paths = invocation.has("--paths");
  const bool nul = invocation.has("--null");
  const bool sorted = sortOption(invocation);
  if (paths && (raw || images)) throw UsageError("--paths goes with neither --json nor --images");
  if (nul && !paths) throw UsageError("-0 goes with --paths");
  const bool summary = invocation.has("--summary");
  const bool rows = invocation.has("--format");
  const RowFormat format = rows ? rowFormat(invocation.value("--format")) : RowFormat::kText;
  if ((rows || summary) && (raw || images || paths)) {
    throw UsageError(std::string(summary ? "--summary" : "--format") +
                     " goes with neither --json, --images nor --paths");
  }

  const bool properties = invocation.has("--properties");
  if (properties && (raw || paths || summary)) {
    throw UsageError("--properties goes with neither --json, --paths nor --summary");
  }
  const bool snapshot = invocation.has("--snapshot");
  const bool since = invocation.has("--since");
  if ((snapshot || since) && images) {
    throw UsageError(std::string(since ? "--since" : "--snapshot") + " does not go with --images");
  }
  if (since && (raw || paths || rows || summary || properties)) {
    throw UsageError(
        "--since goes with neither --json, --paths, --format, --summary nor --properties");
  }
  // Read first: a snapshot that cannot serve stops the command before the
  // listing runs.
  Snapshot before;
  if (since) {
    const std::string file = invocation.value("--since");
    before = readSnapshot(file);
    if (before.filter != kind) {
      throw UsageError(file + " holds the listing of the kind " + before.filter +
                       "; compare it with --filter " + before.filter);
    }
  }

  std::string folder;
  const int status = prepareFolder(invocation, invocation.has("--create"), folder);
  if (status != kSuccess) return status;
  Answer answer =
      ask(json{{"method", "get_templates"},
               {"args", {{"imageAsBase64", images}, {"filter", {{"search_types", kind}}}}}});
  std::FILE* out = answerStream();
  if (!answer.succeeded) {
    // --json shows the error answer too, as it comes.
    if (raw) std::fprintf(out, "%s\n", answer.text.c_str());
    return listingFailed(folder, answer.message);
  }

  json data = std::move(answer.json["data"]);  // the tree, once in memory
  if (!data.is_object()) data = json::object();
  if (sorted) sortByName(data[Listing::kTemplateStruct]);
  static const json kNone;  // no templates when the tree is missing
  const auto tree = data.find(Listing::kTemplateStruct);
  const json& root = tree != data.end() ? *tree : kNone;
  const Snapshot now = snapshot || since ? takeSnapshot(root, folder, kind) : Snapshot();
  if (raw) {
    const std::string text =
        sorted ? json{{"data", std::move(data)}, {"error", nullptr}}.dump() : answer.text;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
  } else if (rows || summary) {
    if (summary && format == RowFormat::kText) {
      std::fprintf(out, "Templates folder: %s\n\n", folder.c_str());
    }
    if (summary) {
      printSummary(out, root, format);
    } else {
      printTemplateRows(out, root, format, properties);
    }
  } else if (paths) {
    printPaths(out, root, nul);
  } else if (since) {
    printChanges(out, before, now, invocation.value("--since"));
  } else {
    printListing(out, folder, data, images, properties);
  }
  if (snapshot) {
    const std::string file = invocation.value("--snapshot");
    std::string reason;
    if (!replaceFile(file, snapshotText(now), reason)) {
      return fail("cannot write " + file + ": " + reason);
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
     {"--null", '0', nullptr, "with --paths: end each path with NUL, bytes as they are"},
     {"--json", 0, nullptr, "print the plug-in's answer as it comes"},
     {"--no-store", 0, nullptr, "look at DIR without storing it or writing into it"},
     {"--format", 0, "csv|tsv",
      "one row per template: category, title, kind, file, preview, size, modified"},
     {"--summary", 0, nullptr, "templates, kinds and previews per category"},
     {"--properties", 0, nullptr, "show the document's own title where it is not the file's name"},
     {"--snapshot", 0, "FILE", "also write the folder's state to FILE, for --since"},
     {"--since", 0, "FILE",
      "print the templates and previews added, removed or changed since FILE"}},
    "list the templates (DIR becomes the stored templates folder)",
    "A template counts as having a preview when its picture is a readable file\n"
    "that is not empty nor larger than the plug-in reads; the default picture of\n"
    "its kind stands in for the others. Control characters in names are shown\n"
    "escaped (\\n, \\t, \\xHH), and so are bytes that are not UTF-8; --paths -0\n"
    "writes each path as it is, ended by a NUL, for xargs -0.\n"
    "\n"
    "--properties shows the document's own title (dc:title of its properties)\n"
    "after the file where it is not the file's name, the title the dialog shows;\n"
    "with --format, as a last column \"document title\" wherever it has one. It\n"
    "opens every template; properties over 256 KB are not read.\n"
    "\n"
    "What changed: --snapshot FILE also writes the folder's state to FILE (JSON,\n"
    "\"vetra-host list snapshot\" version 1: each template's path, size and\n"
    "modification time and its preview's; names exact, in Base64 beside the\n"
    "text), whole or not at all. --since FILE prints, instead of the tree, the\n"
    "templates added, removed and changed and the previews added, lost and\n"
    "changed since that snapshot; with --snapshot the same run writes the new\n"
    "state, as in 'list --since state.json --snapshot state.json' every night.\n",
    runList,
};

}  // namespace Vetra::Host
