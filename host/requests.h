// The plug-in as vetra-host's commands reach it: loaded on first use, and
// every request sent through one function that judges its answer and shows
// the plug-in's console lines of a failed request. Single-threaded.
#pragma once

#include <boost/filesystem/path.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/json_scan.h"
#include "host/plugin_session.h"

namespace Vetra::Host {

// The plug-in could not be loaded; what() names the library and the reason.
class PluginLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The library that plugin() loads.
void setPluginPath(const boost::filesystem::path& library);
// The plug-in, loaded on the first call. Throws PluginLoadError.
const PluginSession& plugin();

struct Answer {
  std::string text;     // as the plug-in wrote it
  nlohmann::json json;  // parsed; discarded (null) when the text is not JSON
  bool succeeded = false;
  std::string message;  // the error message of an error answer
  std::string console;  // the plug-in's console lines written meanwhile
  // Where the value of "data" lies in `text` (empty when there is none).
  size_t dataBegin = 0;
  size_t dataLength = 0;
  std::string_view dataText() const { return std::string_view(text).substr(dataBegin, dataLength); }
};

// What ask() makes of the answer's "data": parsed into `json` like the
// rest, or (kAsText) only checked and found in `text`, with a null "data"
// in `json`. A listing is read from its text: a tree of JSON values would
// cost more time and memory than the listing itself.
enum class AnswerData { kParsed, kAsText };

// Reads the value of "data" from `scanner` (at its start), checking it as
// it goes: the answer counts as JSON only when it returns true with the
// scanner after the value and still ok().
using DataReader = std::function<bool(JsonScanner& scanner)>;

// True when `answer` is a success answer to `request`, or the "Nothing for
// do." answer of a "set_templates_path", which stores its folder and writes
// no answer of its own.
bool answerSucceeded(const nlohmann::json& request, const nlohmann::json& answer);

// Sends `request` (JSON text) through "VetraExecuteJsonRequest", which
// writes the answer straight into Answer::text, and judges the answer.
// After a failed request the plug-in's error lines are shown; after a
// successful one they are not.
// With kAsText, `readData` (when given) reads "data" in the same pass over
// the text that checks the rest of it; else "data" is only checked.
Answer ask(const std::string& request, AnswerData data = AnswerData::kParsed,
           const DataReader& readData = nullptr);
Answer ask(const nlohmann::json& request, AnswerData data = AnswerData::kParsed,
           const DataReader& readData = nullptr);

// The message of an error answer: the one text in its "error" array (the
// array's JSON text when it holds something else); empty when "error" is
// null or missing.
std::string errorMessage(const nlohmann::json& answer);

}  // namespace Vetra::Host
