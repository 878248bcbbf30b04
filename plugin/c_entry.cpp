// The C entry point: the request function behind plain C types, so that a
// host needs neither the C++ runtime's string nor Boost to call it. It runs
// the dispatcher exactly as executeJson with an empty answer string does,
// under the same lock, and copies the answer into a block of the C heap.
// Beside it, the choice of the log echo and the version, which run no
// request.
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/dispatcher.h"
#include "plugin/export.h"
#include "plugin/request_setup.h"
#include "vetra/c_api.h"
#include "vetra/version.h"

extern "C" VETRA_PLUGIN_EXPORT int vetra_dt_execute(const char* request, size_t length,
                                                    char** answer, size_t* answer_length) {
  if (answer) *answer = nullptr;
  if (answer_length) *answer_length = 0;
  if (!answer || !answer_length || (!request && length != 0)) return VETRA_DT_INVALID_ARGUMENT;

  std::string result;
  const bool answered = Vetra::DocumentTemplate::executeJsonBytes(request, length, result);
  // The dispatcher leaves the buffer empty only when it had no memory for
  // even an error answer.
  if (result.empty()) return VETRA_DT_OUT_OF_MEMORY;
  // malloc, not new: the block leaves the library, and vetra_dt_free must be
  // able to release it without anything of the C++ runtime.
  char* copy = static_cast<char*>(std::malloc(result.size() + 1));
  if (!copy) return VETRA_DT_OUT_OF_MEMORY;
  std::memcpy(copy, result.c_str(), result.size() + 1);
  *answer = copy;
  *answer_length = result.size();
  return answered ? VETRA_DT_ANSWERED : VETRA_DT_NO_ANSWER;
}

extern "C" VETRA_PLUGIN_EXPORT void vetra_dt_free(char* answer) { std::free(answer); }

extern "C" VETRA_PLUGIN_EXPORT int vetra_dt_set_log_echo(int fd) {
  return Vetra::DocumentTemplate::setLogEcho(fd) ? 0 : VETRA_DT_INVALID_ARGUMENT;
}

extern "C" VETRA_PLUGIN_EXPORT const char* vetra_dt_version(int* interface_version) {
  if (interface_version) *interface_version = VETRA_DT_INTERFACE_VERSION;
  return VETRA_DT_VERSION_STRING;
}
