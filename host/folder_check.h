// The audit behind "vetra-host check": a templates folder read the way the
// plug-in's listing reads it (same names, kinds and previews), for what makes
// a template dialog look broken or incomplete. It reads the folder itself,
// so it also sees what the listing hides, and never writes into it.
// Stateless; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Only a constant of it: the host links none of the plug-in's code.
#include "core/fstools.h"
#include "vetra/listing_format.h"

namespace Vetra::Host {

// Kinds of finding, in the order the report shows them.
enum class Finding {
  kUnreadableFolder,  // the listing skips it
  kOrphanPreview,     // a picture named like a preview, with no template
  kNotATemplate,      // a template file that is not what its ending says
  kLockFile,          // left behind by an editor
  kNotPng,            // a preview that is not a PNG file by its signature
  kBrokenPng,         // a preview that does not decode, or cannot be read
  kLargePreview,      // larger than the plug-in reads
  kNotUtf8,           // a name that is not valid UTF-8
  kDuplicateTitle,    // two templates with one title in one category
  kNoPreview,         // a note: the default picture stands in
};

struct Found {
  Finding kind;
  std::string path;    // below the templates folder, "/" between names; "." for itself
  std::string detail;  // what is wrong, for a person
};

struct FolderAudit {
  size_t templates = 0;         // as the listing would count them (kind All)
  size_t categories = 0;        // folders holding templates, and those on the way to them
  std::vector<Found> findings;  // in the order of the walk
};

// The preview size beyond which the plug-in does not read a preview.
constexpr std::uintmax_t kLargestPreviewRead = Core::fstools::kMaxFileBytes;

// True for the kinds that are problems; kNoPreview is a note.
bool isProblem(Finding kind);
// "unreadable_folder", ...: the kind's name in the JSON report.
const char* findingKey(Finding kind);
// "Folders the listing skips because they cannot be read", ...
const char* findingHeading(Finding kind);

// Audits the templates folder `root`, which must be a folder.
FolderAudit auditFolder(const std::string& root);

// What the audit finds wrong with the template file at `path`, which its
// ending makes a template of `kind` ("" when nothing): the detail of its
// "not a template" finding. Opens the file without blocking.
std::string templateFileProblem(const std::string& path, Listing::Kind kind);

}  // namespace Vetra::Host
