#include <cstdio>

#include "host/commands.h"

// To be written: gallery.
namespace Vetra::Host {

int runGallery(const PluginSession&, const Args&) {
  std::fputs("vetra-host: gallery is not available yet\n", stderr);
  return 2;
}

}  // namespace Vetra::Host
