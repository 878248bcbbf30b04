// vetra-host list: stores DIR as the templates folder when given, asks for
// the listing and prints the category tree with decoded names, one full path
// per template (--paths), or the answer itself (--json).
#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.h"
#include "host/commands.h"
#include "host/console.h"
#include "host/formats.h"
#include "host/list_formats.h"
#include "host/listing.h"
#include "host/printable.h"
#include "host/replace_file.h"
#include "host/requests.h"
#include "host/snapshot.h"
#include "host/words.h"
#include "vetra/listing_format.h"

using nlohmann::json;

namespace Vetra::Host {
namespace {

namespace base64 = Core::base64;

// What the listing says of a picture: its decoded path, or the size of the
// picture it carries.
std::string describePicture(std::string_view value, bool images) {
  if (!images) return base64::decode(std::string(value));
  constexpr std::string_view kDataUri = Listing::kDataUriPrefix;
  if (value.compare(0, kDataUri.size(), kDataUri) == 0) value.remove_prefix(kDataUri.size());
  return std::to_string(base64::decodedSize(value.data(), value.size())) + " bytes of picture";
}

struct Counts {
  size_t templates = 0;
  size_t categories = 0;
  size_t previews = 0;
};

// Indentation stops growing below this depth: a listing nested thousands of
// levels deep would otherwise print a square number of spaces.
constexpr size_t kDeepestIndent = 64;

// `text` decoded from Base64 into `out`.
void decodeInto(std::string& out, std::string_view text) {
  out.resize(text.size());
  out.resize(base64::decode(text.data(), text.size(), out.data()));
}

// The file name of a template's path, as boost::filesystem::path's
// filename() gives it: for the paths of a listing, the text after the last
// "/", taken as it is; other forms (no "/", one at the end or the start, a
// root name "//...") are left to the library.
std::string_view fileNameOf(const std::string& path, std::string& scratch) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && slash + 1 < path.size() &&
      path.compare(0, 2, "//") != 0)
    return std::string_view(path).substr(slash + 1);
  scratch = boost::filesystem::path(path).filename().string();
  return scratch;
}

void writeLine(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
}

// With `properties`, a template whose document has a title of its own other
// than the dialog's shows it after the file.
void printTree(std::FILE* out, const ListingText& listing, PreviewChecks* checks, bool images,
               bool properties, Counts& counts) {
  std::string indent, line, title, path, scratch;
  listing.forEachCategory(
      [&](std::string_view name, size_t depth) {
        if (depth > 0) {
          ++counts.categories;
          line.assign(2 * std::min(depth - 1, kDeepestIndent), ' ');
          decodeInto(title, name);
          appendPrintable(line, title);
          line += "/\n";
          writeLine(out, line);
        }
        indent.assign(2 * std::min(depth, kDeepestIndent), ' ');
      },
      [&](const ListingText::Template& unit, size_t) {
        decodeInto(title, unit.title);
        decodeInto(path, unit.url);
        line = indent;
        appendPrintable(line, title);
        line += "  (";
        appendPrintable(line, fileNameOf(path, scratch));
        const bool preview =
            images ? hasPreview(unit.image, true) : checks->isPreview(unit.ordinal);
        if (preview) {
          ++counts.previews;
          line += ", preview";
          if (images)
            line.append(": ").append(std::to_string(unit.pictureBytes)).append(" bytes of picture");
        }
        line += ')';
        if (properties) {
          const std::string own = formats().documentTitle(path);
          if (!own.empty() && own != title) {
            line += "  document title: \"";
            appendPrintable(line, own);
            line += '"';
          }
        }
        line += '\n';
        writeLine(out, line);
        ++counts.templates;
      });
}

// One full path per template, in the tree's order: a line each, with
// control bytes escaped, or (`nul`) the bytes as they are, each path ended
// by a NUL, for xargs -0.
void printPaths(std::FILE* out, const ListingText& listing, bool nul) {
  std::string path, line;
  listing.forEachCategory([](std::string_view, size_t) {},
                          [&](const ListingText::Template& unit, size_t) {
                            decodeInto(path, unit.url);
                            if (nul) {
                              path += '\0';
                              writeLine(out, path);
                            } else {
                              line.clear();
                              appendPrintable(line, path);
                              line += '\n';
                              writeLine(out, line);
                            }
                          });
}

void printListing(std::FILE* out, const std::string& folder, const ListingText& listing,
                  PreviewChecks* checks, bool images, bool properties) {
  if (!folder.empty()) std::fprintf(out, "Templates folder: %s\n", printable(folder).c_str());
  const std::string_view document = listing.defaultPicture(Listing::Kind::Document);
  const std::string_view spreadsheet = listing.defaultPicture(Listing::Kind::Spreadsheet);
  const std::string_view presentation = listing.defaultPicture(Listing::Kind::Presentation);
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
  printTree(out, listing, checks, images, properties, counts);
  std::fprintf(out, "\n%s in %s, %zu with a preview\n",
               counted(counts.templates, "template", "templates").c_str(),
               counted(counts.categories, "category", "categories").c_str(), counts.previews);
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
  // The documents' titles are read by the private library: loaded before
  // anything is listed, so that a missing one stops the command at once.
  if (properties) formats();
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
  // The tree is read from the answer's text as it is checked, unless the
  // answer itself is printed; rows, summaries and snapshots read it parsed.
  const bool parsed = (raw && sorted) || rows || summary || snapshot || since;
  const bool tree = !raw && !rows && !summary && !since;  // the tree or --paths
  // Which picture paths are previews is asked on other threads as the
  // answer is read, and while the tree is printed.
  std::optional<PreviewChecks> checks;
  if (tree && !images && !paths) checks.emplace();
  ListingText listing(/*keepTemplates=*/images, checks ? &*checks : nullptr);
  DataReader readListing;
  if (tree) readListing = [&listing](JsonScanner& scanner) { return listing.read(scanner); };
  Answer answer =
      ask(json{{"method", "get_templates"},
               {"args", {{"imageAsBase64", images}, {"filter", {{"search_types", kind}}}}}},
          AnswerData::kAsText, readListing);
  if (checks) checks->finish();
  std::FILE* out = answerStream();
  if (!answer.succeeded) {
    // --json shows the error answer too, as it comes.
    if (raw) std::fprintf(out, "%s\n", answer.text.c_str());
    return listingFailed(folder, answer.message);
  }

  json data;
  if (parsed) {
    data = json::parse(answer.dataText());
    if (!data.is_object()) data = json::object();
    if (sorted) sortByName(data[Listing::kTemplateStruct]);
  }
  static const json kNone;  // no templates when the tree is missing
  const auto found = data.is_object() ? data.find(Listing::kTemplateStruct) : data.end();
  const json& root = data.is_object() && found != data.end() ? *found : kNone;
  const Snapshot now = snapshot || since ? takeSnapshot(root, folder, kind) : Snapshot();
  if (raw && sorted) {
    const std::string text = json{{"data", std::move(data)}, {"error", nullptr}}.dump();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
  } else if (raw) {
    std::fwrite(answer.text.data(), 1, answer.text.size(), out);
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
  } else if (since) {
    printChanges(out, before, now, invocation.value("--since"));
  } else {
    if (sorted) listing.sortByName();
    if (paths) {
      printPaths(out, listing, nul);
    } else {
      printListing(out, folder, listing, checks ? &*checks : nullptr, images, properties);
    }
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
