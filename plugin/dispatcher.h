// The request function: every request of the host comes through executeJson,
// which sets up logging, parses and checks the request, routes it to its
// handler and turns every outcome into one answer
//   {"data":<result>,"error":null}  or  {"data":null,"error":["<message>"]}.
// Nothing is thrown out of it. Requests from several threads run one after
// another under a process-wide lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "plugin/export.h"

// Runs the request in `request` and leaves its answer in `result`, which is
// replaced whenever an answer is written (and not emptied on entry). Returns
// true when `result` holds an answer after the request; false only when the
// request wrote none, in which case `result` becomes the "Nothing for do."
// error answer.
extern "C" VETRA_PLUGIN_EXPORT bool executeJson(const std::string& request, std::string& result);

namespace Vetra::DocumentTemplate {

// executeJson on the `length` bytes at `request` (NULL: the empty text), for
// the entry points that take a pointer and a length. A length that no string
// can hold, or no memory for the copy, becomes an "Exception: " error answer
// without running the request. Never throws.
bool executeJsonBytes(const char* request, uint64_t length, std::string& result) noexcept;

// The deepest nesting of arrays and objects that a request may have.
inline constexpr int kMaxRequestDepth = 256;

// The lock that every request holds for its whole length, whichever entry
// point and plug-in object it comes through: requests reload and change the
// process-wide settings, so they run one after another.
std::mutex& requestMutex();

// `text` (a JSON library exception's message) with the fragment of the
// request that a parse error quotes ("; last read: '...'" and everything
// after it) replaced by "; last read: (left out)", since that fragment may be
// a password. Other texts come back unchanged. Both the log line and the
// error answer of a JSON library exception carry this form.
std::string withoutQuotedInput(const std::string& text);

}  // namespace Vetra::DocumentTemplate
