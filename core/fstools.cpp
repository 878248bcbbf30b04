#include "core/fstools.h"

#include <stdexcept>

// To be written: the streaming file reader and the writer.
namespace Vetra::Core::fstools {

bool readFileAsBase64(const boost::filesystem::path&, std::string&) {
  throw std::logic_error("readFileAsBase64 is not implemented yet");
}

bool saveFileFromBase64(const boost::filesystem::path&, const std::string&) {
  throw std::logic_error("saveFileFromBase64 is not implemented yet");
}

}  // namespace Vetra::Core::fstools
