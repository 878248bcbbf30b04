/*
 * Turns a listing's JSON tree into a table of strings and writes it to a stream. Both print
 * functions start `rows` with a heading row, then walk the tree, parents before children, adding
 * rows as they go. Nothing is written until the walk is done, because aligned text needs the
 * widest cell of each column. Names and paths arrive as Base64; the raw decoded bytes serve to
 * reach files, and a UTF-8 copy goes into the cells.
 */
#include "host/list_formats.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <ctime>
#include <string>
#include <vector>

#include "core/base64.h"
#include "host/cli.h"
#include "host/formats.h"
#include "host/listing.h"
#include "vetra/listing_format.h"

namespace Vetra::Host {
namespace {

using nlohmann::json;
using Row = std::vector<std::string>;

// A member that is absent or not a string gives "". `node` must be an object: json::value() throws
// on another type.
std::string decoded(const json& node, const char* key) {
  return asText(Core::base64::decode(textOf(node.value(key, json()))));
}

// A quote inside a quoted field is doubled: a "b" becomes "a ""b""".
std::string csvField(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string tsvField(const std::string& field) {
  std::string escaped;
  for (const char c : field) {
    switch (c) {
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      // Escaping the backslash keeps the text reversible: a real tab becomes \t, while a backslash
      // followed by t becomes \\t.
      case '\\':
        escaped += "\\\\";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Columns aligned, numbers to the right: every column but the first holds
// numbers. Widths in characters.
void printAligned(std::FILE* out, const std::vector<Row>& rows) {
  // Cells must be valid UTF-8 without NUL bytes, as asText() leaves them: g_utf8_strlen() expects
  // the former, and both it and "%s" stop at a NUL.
  std::vector<size_t> widths;
  for (const Row& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], static_cast<size_t>(g_utf8_strlen(row[i].c_str(), -1)));
    }
  }
  for (const Row& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      // Cannot wrap below zero, as the first pass took the maximum over these same cells. In a
      // column 9 wide, "12" gets 7 spaces.
      const std::string pad(widths[i] - static_cast<size_t>(g_utf8_strlen(row[i].c_str(), -1)),
                            ' ');
      line += i == 0 ? row[i] + pad : "  " + pad + row[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(out, "%s\n", line.c_str());
  }
}

void printRows(std::FILE* out, const std::vector<Row>& rows, RowFormat format) {
  if (format == RowFormat::kText) return printAligned(out, rows);
  for (const Row& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += format == RowFormat::kCsv ? "," : "\t";
      line += format == RowFormat::kCsv ? csvField(row[i]) : tsvField(row[i]);
    }
    // RFC 4180 ends records with CRLF; tab-separated text with a newline.
    line += format == RowFormat::kCsv ? "\r\n" : "\n";
    std::fwrite(line.data(), 1, line.size(), out);
  }
}

const char* kindWord(const std::string& file) {
  const Listing::KindFormat* kind = Listing::kindOfName(file);
  if (!kind) return "";
  switch (kind->kind) {
    case Listing::Kind::Document:
      return "document";
    case Listing::Kind::Spreadsheet:
      return "spreadsheet";
    case Listing::Kind::Presentation:
      return "presentation";
  }
  return "";
}

// Calls `visit(category, path)` for every category of `root` with the path
// of its names below the templates folder ("" for the folder itself).
template <typename Visit>
void forEachCategoryPath(const json& root, Visit visit) {
  std::vector<std::string> names;  // of the categories on the way, by depth
  forEachCategory(root, [&](const json& node, size_t depth) {
    std::string path;
    if (depth > 0) {
      // Relies on parents being visited before their children. After A, A/B and A/B/C, a category
      // D at depth 2 cuts `names` to {A} and gives "A/D".
      names.resize(depth - 1);
      names.push_back(decoded(node, Listing::kCategory));
      for (const std::string& name : names) path += (path.empty() ? "" : "/") + name;
    }
    visit(node, path);
  });
}

}  // namespace

// With a length given, g_utf8_validate() also rejects NUL bytes, so these are replaced too and the
// copy from the C string below loses nothing.
std::string asText(const std::string& bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text = valid;
  g_free(valid);
  return text;
}

// Matches exactly, in lower case; kText cannot be chosen by name.
RowFormat rowFormat(const std::string& value) {
  if (value == "csv") return RowFormat::kCsv;
  if (value == "tsv") return RowFormat::kTsv;
  throw UsageError("unknown format '" + value + "' (csv or tsv)");
}

void printTemplateRows(std::FILE* out, const json& root, RowFormat format, bool properties) {
  std::vector<Row> rows = {{"category", "title", "kind", "file", "preview", "size", "modified"}};
  // Must go with the cell added under the same condition below, so that heading and rows have
  // equally many columns.
  if (properties) rows[0].push_back("document title");
  forEachCategoryPath(root, [&](const json& node, const std::string& category) {
    for (const json& unit : arrayOf(node, Listing::kTemplates)) {
      // Kept as raw bytes for stat(), the kind and the document's title: a name with replaced
      // bytes would no longer find its file.
      const std::string file = Core::base64::decode(textOf(unit.value(Listing::kUrl, json())));
      const std::string image = textOf(unit.value(Listing::kImage, json()));
      std::string size;
      std::string modified;
      struct stat info {};
      // For a file that cannot be reached the row stays, with size and time empty.
      if (::stat(file.c_str(), &info) == 0) {
        size = std::to_string(info.st_size);
        std::tm utc{};
        char text[32];
        if (gmtime_r(&info.st_mtim.tv_sec, &utc) &&
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) > 0) {
          modified = text;
        }
      }
      rows.push_back({category, decoded(unit, Listing::kTitle),
                      kindWord(boost::filesystem::path(file).filename().string()), asText(file),
                      hasPreview(image, false) ? asText(Core::base64::decode(image)) : "", size,
                      modified});
      if (properties) rows.back().push_back(asText(formats().documentTitle(file)));
    }
  });
  printRows(out, rows, format);
}

void printSummary(std::FILE* out, const json& root, RowFormat format) {
  std::vector<Row> rows = {
      {"category", "templates", "documents", "spreadsheets", "presentations", "previews"}};
  if (format == RowFormat::kText) {
    for (std::string& heading : rows[0]) heading[0] = g_ascii_toupper(heading[0]);
  }
  size_t totals[5] = {};
  forEachCategoryPath(root, [&](const json& node, const std::string& category) {
    const json& templates = arrayOf(node, Listing::kTemplates);
    // An empty path gets a row only when it has templates; other categories are listed even with
    // all counts zero.
    if (category.empty() && templates.empty()) return;
    // In heading order: all templates, the three kinds, previews. Two documents and one file of no
    // known kind, one of them with a preview, give 3, 2, 0, 0, 1.
    size_t counts[5] = {templates.size(), 0, 0, 0, 0};
    for (const json& unit : templates) {
      const std::string file = Core::base64::decode(textOf(unit.value(Listing::kUrl, json())));
      if (const Listing::KindFormat* kind =
              Listing::kindOfName(boost::filesystem::path(file).filename().string())) {
        // Needs the values of Kind to run from 0 to 2 in the order of the headings; a 3 would be
        // counted as a preview.
        ++counts[1 + static_cast<size_t>(kind->kind)];
      }
      if (hasPreview(textOf(unit.value(Listing::kImage, json())), false)) ++counts[4];
    }
    Row row = {category.empty() ? "." : category};
    for (size_t i = 0; i < 5; ++i) {
      row.push_back(std::to_string(counts[i]));
      totals[i] += counts[i];
    }
    rows.push_back(std::move(row));
  });
  // The totals for a person; a script sums the rows itself, and a category
  // called "Total" stays unambiguous.
  if (format == RowFormat::kText) {
    Row total = {"Total"};
    for (const size_t n : totals) total.push_back(std::to_string(n));
    rows.push_back(std::move(total));
  }
  printRows(out, rows, format);
}

}  // namespace Vetra::Host
