// The listing as rows for a spreadsheet or a script ("list --format csv|tsv")
// and as counts per category ("list --summary"): names decoded to text, no
// Base64. Single-threaded.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace Vetra::Host {

enum class RowFormat {
  kText,  // columns aligned for a person (the summary only)
  kCsv,   // RFC 4180: fields quoted where they hold a comma, a quote or a line break
  kTsv,   // tab-separated; a tab, a line break and a backslash written \t, \n, \r, \\.
};

// `bytes` as UTF-8 text, with what is not UTF-8 replaced by U+FFFD.
std::string asText(const std::string& bytes);

// Parses the value of --format. Throws UsageError for another one.
RowFormat rowFormat(const std::string& value);

// One row per template of `root` (a "template_struct" with pictures as
// paths) in the tree's order: category (the folder names below the
// templates folder, joined by "/"; empty for the folder itself), title,
// kind, file, preview (its path, or empty), size in bytes and modification
// time (UTC, ISO 8601) of the file, after a header row; with `properties`
// also the title in the document's properties (empty when it has none).
// Bytes that are not UTF-8 are written as U+FFFD.
void printTemplateRows(std::FILE* out, const nlohmann::json& root, RowFormat format,
                       bool properties = false);

// One row per category of `root`, with the folder itself as "." when it
// holds templates: its templates, those of each kind and those with a
// preview (its own, not those of the categories below it), after a header
// row; as text, with a row of the totals.
void printSummary(std::FILE* out, const nlohmann::json& root, RowFormat format);

}  // namespace Vetra::Host
