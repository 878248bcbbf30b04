// The entry point of vetra-host's private library (host/formats.h): the one
// name it exports.
#include "host/document_properties.h"
#include "host/folder_check.h"
#include "host/font_coverage.h"
#include "host/formats.h"
#include "host/thumbnail.h"

namespace {

const Vetra::Host::Formats kFormats = {
    &Vetra::Host::auditFolder,   &Vetra::Host::templateFileProblem, &Vetra::Host::documentTitle,
    &Vetra::Host::makeThumbnail, &Vetra::Host::fontCoverage,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const Vetra::Host::Formats*
vetra_host_formats_1() {
  return &kFormats;
}
