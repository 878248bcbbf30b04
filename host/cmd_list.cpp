#include <cstdio>

#include "host/commands.h"

// To be written: list.
namespace Vetra::Host {

int runList(const PluginSession&, const Args&) {
  std::fputs("vetra-host: list is not available yet\n", stderr);
  return 2;
}

}  // namespace Vetra::Host
