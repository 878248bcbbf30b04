// The audit behind "vetra-host check": a templates folder read the way the
// plug-in's listing reads it (same names, kinds and previews), for what makes
// a template dialog look broken or incomplete. It reads the folder itself,
// so it also sees what the listing hides, and never writes into it.
// Stateless; safe on any thread. The audit lies in vetra-host's private
// library (callers reach it through formats(), host/formats.h); the
// findings' keys and headings are in vetra-host itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Only a constant of it: the host links none of the plug-in's code.
#include "vetra/listing_format.h"

namespace Vetra::Host {

// Kinds of finding, in the order the report shows them.
enum class Finding {
  kNoTemplates,       // the templates folder itself holds none (an unmounted share?)
  kUnreadableFolder,  // the listing skips it
  kOrphanPreview,     // a picture named like a preview, with no template
  kPreviewMismatch,   // a picture named like a template's preview but for case, blanks or form
  kNotATemplate,      // a template file that is not what its ending says
  kUnlistedKind,      // an office file of a kind the dialog does not list
  kFolderLink,        // a link to a folder, which the listing does not follow
  kLockFile,          // left behind by an editor
  kNotPng,            // a preview that is not a PNG file by its signature
  kBrokenPng,         // a preview that does not decode, or cannot be read
  kLargePreview,      // larger than the plug-in reads
  kHugePicture,       // more pixels than a preview needs, judged from its header
  kNotUtf8,           // a name that is not valid UTF-8
  kControlCharacter,  // a name with a control character
  kDuplicateTitle,    // two templates with one title, or look-alike titles, in one category
  kNoPreview,         // a note: the default picture stands in
  kTitleDiffers,      // a note: the document's own title is not the dialog's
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

// The width or height beyond which a preview is reported and not decoded:
// the dialog shows previews at about 128 pixels, and a picture of thousands
// of pixels a side costs the editor memory and time for nothing.
constexpr std::uint32_t kLargestPreviewSide = 2048;

// True for the kinds that are problems; kNoPreview and kTitleDiffers are
// notes.
bool isProblem(Finding kind);
// "unreadable_folder", ...: the kind's name in the JSON report.
const char* findingKey(Finding kind);
// "Folders the listing skips because they cannot be read", ...
const char* findingHeading(Finding kind);

// A template as the audit meets it, for a caller that acts on each one
// (previews): the walk is the audit's, in bounded descriptors at any depth.
struct AuditedTemplate {
  std::string path;             // below the templates folder, "/" between names
  bool link = false;            // the template's entry is a symbolic link
  bool preview = false;         // anything at all is at its preview's name
  bool previewRegular = false;  // ... and it is a regular file, not a link
};

// Audits the templates folder `root`, which must be a folder; `visit`, when
// given, is called for each template in the order of the walk.
FolderAudit auditFolder(const std::string& root,
                        const std::function<void(const AuditedTemplate&)>& visit = {});

// What the audit finds wrong with the template file at `path`, which its
// ending makes a template of `kind` ("" when nothing): the detail of its
// "not a template" finding. Opens the file without blocking.
std::string templateFileProblem(const std::string& path, Listing::Kind kind);

}  // namespace Vetra::Host
