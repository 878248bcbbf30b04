// vetra-host's private library, libvetra-host-formats.so: the code that
// reads template files as zip containers, decodes and encodes pictures
// (libzip, libpng, libwebp) and asks which scripts the installed fonts cover
// (fontconfig, ICU). Only check, previews, gallery and list --properties use
// it, so it is loaded on their first use: every other command starts without
// those libraries and what they pull in, as fast as the plug-in alone lets
// it. It lies in <folder of the executable>/../<library folder>/vetra-host/
// (by default lib/<multi-arch triplet>/vetra-host), in the build tree as in
// every installed layout.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/folder_check.h"
#include "host/font_coverage.h"
#include "vetra/listing_format.h"

namespace Vetra::Host {

// What the library offers, as one table: the functions of folder_check.h,
// thumbnail.h, font_coverage.h and document_properties.h.
struct Formats {
  FolderAudit (*auditFolder)(const std::string& root,
                             const std::function<void(const AuditedTemplate&)>& visit);
  std::string (*templateFileProblem)(const std::string& path, Listing::Kind kind);
  std::string (*documentTitle)(const std::string& path);
  std::string (*makeThumbnail)(const std::string& png, int box);
  std::unique_ptr<FontCoverage> (*fontCoverage)();
};

// The library's one exported name. It carries a version, so that a library
// left from another build is refused, not called with another table's shape.
#define VETRA_HOST_FORMATS_ENTRY "vetra_host_formats_1"
using FormatsEntry = const Formats*();

// The library could not be loaded; what() names it and the reason.
class FormatsLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The library's table, loaded on the first call and kept loaded. Safe to
// call from several threads at once. Throws FormatsLoadError.
const Formats& formats();

}  // namespace Vetra::Host
