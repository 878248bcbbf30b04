// The kinds of finding of the audit, by name and heading: what the check
// command prints. They live in vetra-host itself, not in its private library
// with the audit (host/formats.h).
#include <iterator>

#include "host/folder_check.h"

namespace Vetra::Host {

bool isProblem(Finding kind) { return kind < Finding::kNoPreview; }

namespace {

struct FindingText {
  const char* key;
  const char* heading;
};

// In the order of Finding.
constexpr FindingText kFindingTexts[] = {
    {"no_templates", "A templates folder without templates"},
    {"unreadable_folder", "Folders the listing skips because they cannot be read"},
    {"preview_without_template", "Previews without a template"},
    {"preview_name_differs", "Previews the dialog does not find under their names"},
    {"not_a_template", "Template files that are not what their ending says"},
    {"kind_not_listed", "Office files of kinds the dialog does not list"},
    {"link_to_folder", "Links to folders, which the listing does not follow"},
    {"lock_file", "Lock files"},
    {"preview_not_png", "Previews that are not PNG files"},
    {"preview_does_not_decode", "Previews that do not decode"},
    {"preview_too_large", "Previews larger than the plug-in reads"},
    {"preview_too_many_pixels", "Previews far larger than a preview needs"},
    {"name_not_utf8", "Names that are not valid UTF-8"},
    {"name_with_control_character", "Names with control characters"},
    {"duplicate_title", "Templates with the same title in one category"},
    {"template_without_preview", "Templates without a preview (the default picture stands in)"},
    {"document_title_differs",
     "Templates with a document title of their own (the dialog shows the file's name)"},
};
static_assert(std::size(kFindingTexts) == static_cast<size_t>(Finding::kTitleDiffers) + 1);

}  // namespace

const char* findingKey(Finding kind) { return kFindingTexts[static_cast<size_t>(kind)].key; }

const char* findingHeading(Finding kind) {
  return kFindingTexts[static_cast<size_t>(kind)].heading;
}

}  // namespace Vetra::Host
