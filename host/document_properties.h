// The document's own title, from the core properties of an Office Open XML
// file (docProps/core.xml, dc:title), for what a curator sees beside the
// dialog's title, which is the file's stem. Read with a bound: a hostile
// zip cannot make it read or inflate more than kLargestCoreProperties.
// Stateless; safe on any thread.
#pragma once

#include <zip.h>

#include <cstddef>
#include <string>

namespace Vetra::Host {

// Core properties are a few hundred bytes; a part larger than this is not
// read.
constexpr size_t kLargestCoreProperties = 256 * 1024;

// The title (blanks at its ends taken off) in the core properties of the
// open zip `archive`; empty when it has none, the part is missing, larger
// than kLargestCoreProperties (by its header or as it inflates), encrypted,
// damaged or no well-formed XML. Leaves `archive` open.
std::string coreTitle(zip_t* archive);

// The same for the file `path`, opened without blocking (a FIFO in a
// file's place) and read only when it is a regular file; empty when it
// cannot be read or is no zip container.
std::string documentTitle(const std::string& path);

}  // namespace Vetra::Host
