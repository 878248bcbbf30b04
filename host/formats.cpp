/*
 * Finds the private library relative to the running executable, loads it on first use and hands
 * out its function table. Loading happens once per process, and its outcome, table or error text,
 * is kept for all later calls.
 */
#include "host/formats.h"

#include <dlfcn.h>

#include <boost/dll/runtime_symbol_info.hpp>
#include <mutex>

namespace Vetra::Host {
namespace {

boost::filesystem::path formatsLibraryPath() {
  return (boost::dll::program_location().parent_path() / VETRA_HOST_LIBRARY_FROM_BIN /
          "libvetra-host-formats.so")
      .lexically_normal();
}

// Loads the library; never unloaded, since the tables and objects it made
// may live until the process ends.
const Formats* load(std::string& error) {
  const std::string path = formatsLibraryPath().string();
  // RTLD_NOW resolves undefined functions here, so a missing one becomes an error text instead of
  // ending the process at a later call.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = ::dlerror();
    error = "cannot load its library " + path + ": " + (reason ? reason : "unknown reason");
    return nullptr;
  }
  auto* entry = reinterpret_cast<FormatsEntry*>(::dlsym(library, VETRA_HOST_FORMATS_ENTRY));
  const Formats* table = entry ? entry() : nullptr;
  if (!table)
    error = "its library " + path + " is of another build (no " VETRA_HOST_FORMATS_ENTRY ")";
  return table;
}

}  // namespace

const Formats& formats() {
  static std::once_flag once;
  static const Formats* table = nullptr;
  static std::string error;
  // A failed load returns normally, so it is not retried: later calls throw the same error.
  std::call_once(once, [] { table = load(error); });
  if (!table) throw FormatsLoadError(error);
  return *table;
}

}  // namespace Vetra::Host
