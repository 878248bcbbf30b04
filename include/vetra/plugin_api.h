// VetraPluginApi: the interface through which the host editor talks to the
// document-template plug-in. The host makes an object with the exported
// alias "createRequestBuffer" and holds it through boost::shared_ptr, or
// calls the request function through the alias "VetraExecuteJsonRequest".
// One object is used by one thread at a time; requests through all objects
// and entry points run one after another.
#pragma once

// Nested namespaces, std::string_view and inline variables: C++17. A C host
// includes <vetra/c_api.h> alone.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "<vetra/plugin_api.h> needs C++17 or later (-std=c++17)"
#endif

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

namespace Vetra::DocumentTemplate {

class VetraPluginApi {
 public:
  virtual ~VetraPluginApi() = default;
  // Runs the request held in the `length` bytes at `request` (no NUL needed)
  // and keeps its answer. Returns false only when the request produced no
  // answer of its own (the answer is then the "Nothing for do." error).
  virtual bool executeRequest(const char* request, uint64_t length) = 0;
  // The length in bytes of the last answer; 0 for a new object.
  virtual uint64_t getResultLength() = 0;
  // The last answer, followed by a NUL byte; valid until the next
  // executeRequest on this object or its destruction.
  virtual const char* getResultString() = 0;
};

// The signatures behind the two exported aliases.
using CreateRequestBufferFn = boost::shared_ptr<VetraPluginApi>();
using ExecuteJsonRequestFn = bool(const std::string& request, std::string& result);

}  // namespace Vetra::DocumentTemplate

// The request function behind "VetraExecuteJsonRequest", also exported under
// this plain name. The plug-in is loaded, not linked: take its address from
// the loaded library (dlsym(library, "executeJson")).
extern "C" bool executeJson(const std::string& request, std::string& result);
