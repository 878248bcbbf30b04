// The C entry point: the request function behind plain C types, so that a
// host needs neither the C++ runtime's string nor Boost to call it. It runs
// the dispatcher exactly as executeJson with an empty answer string does,
// under the same lock, and hands out the answer string's own bytes: a copy
// would double the memory of a listing with pictures (a gigabyte or more)
// for as long as both exist. The strings handed out are kept, by the
// address of their bytes, until vetra_dt_free gives them back. Beside it,
// the choice of the log echo and the version, which run no request.
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "plugin/dispatcher.h"
#include "plugin/export.h"
#include "plugin/request_setup.h"
#include "vetra/c_api.h"
#include "vetra/version.h"

namespace {

struct HandedOut {
  std::mutex mutex;
  std::unordered_map<const char*, std::unique_ptr<std::string>> answers;  // guarded by mutex
};

// Never destroyed: a host may release an answer while the process ends.
HandedOut& handedOut() {
  static HandedOut* const kept = new HandedOut;
  return *kept;
}

}  // namespace

extern "C" VETRA_PLUGIN_EXPORT int vetra_dt_execute(const char* request, size_t length,
                                                    char** answer, size_t* answer_length) {
  if (answer) *answer = nullptr;
  if (answer_length) *answer_length = 0;
  if (!answer || !answer_length || (!request && length != 0)) return VETRA_DT_INVALID_ARGUMENT;

  std::unique_ptr<std::string> result(new (std::nothrow) std::string);
  if (!result) return VETRA_DT_OUT_OF_MEMORY;
  const bool answered = Vetra::DocumentTemplate::executeJsonBytes(request, length, *result);
  // The dispatcher leaves the buffer empty only when it had no memory for
  // even an error answer.
  if (result->empty()) return VETRA_DT_OUT_OF_MEMORY;
  // The bytes stay where they are when the string moves into the table;
  // c_str() ends them with the NUL that the host may rely on.
  char* const bytes = result->data();
  const size_t size = result->size();
  HandedOut& kept = handedOut();
  try {
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.answers.emplace(bytes, std::move(result));
  } catch (...) {
    return VETRA_DT_OUT_OF_MEMORY;
  }
  *answer = bytes;
  *answer_length = size;
  return answered ? VETRA_DT_ANSWERED : VETRA_DT_NO_ANSWER;
}

extern "C" VETRA_PLUGIN_EXPORT void vetra_dt_free(char* answer) {
  if (!answer) return;
  std::unique_ptr<std::string> released;
  HandedOut& kept = handedOut();
  std::lock_guard<std::mutex> lock(kept.mutex);
  const auto it = kept.answers.find(answer);
  if (it == kept.answers.end()) return;  // not ours, or released already
  released = std::move(it->second);
  kept.answers.erase(it);
}

extern "C" VETRA_PLUGIN_EXPORT int vetra_dt_set_log_echo(int fd) {
  return Vetra::DocumentTemplate::setLogEcho(fd) ? 0 : VETRA_DT_INVALID_ARGUMENT;
}

extern "C" VETRA_PLUGIN_EXPORT const char* vetra_dt_version(int* interface_version) {
  if (interface_version) *interface_version = VETRA_DT_INTERFACE_VERSION;
  return VETRA_DT_VERSION_STRING;
}
