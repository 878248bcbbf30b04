#include <cstdio>

#include "host/commands.h"

// To be written: set-path and get-path.
namespace Vetra::Host {

int runSetPath(const PluginSession&, const Args&) {
  std::fputs("vetra-host: set-path is not available yet\n", stderr);
  return 2;
}

int runGetPath(const PluginSession&, const Args&) {
  std::fputs("vetra-host: get-path is not available yet\n", stderr);
  return 2;
}

}  // namespace Vetra::Host
