#include "host/requests.h"

#include <dlfcn.h>

#include <boost/filesystem/operations.hpp>
#include <memory>
#include <optional>

#include "host/console.h"
#include "host/json_scan.h"

namespace Vetra::Host {
namespace {

using nlohmann::json;

constexpr char kNothingForDo[] = "Nothing for do.";

// From this size on, an answer is indexed before it is scanned.
constexpr size_t kIndexFrom = size_t{16} << 20;

boost::filesystem::path gLibrary;
std::optional<PluginSession> gPlugin;

// Why the loader refuses `library`, in its own words. Boost.DLL keeps only
// an error code, so the library is opened once more to ask dlerror().
std::string loaderReason(const boost::filesystem::path& library, const std::string& fallback) {
  boost::system::error_code ignored;
  const boost::filesystem::path absolute = boost::filesystem::absolute(library, ignored);
  ::dlerror();
  if (void* handle = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    ::dlclose(handle);
    return "it does not export createRequestBuffer and VetraExecuteJsonRequest (" + fallback + ")";
  }
  const char* reason = ::dlerror();
  return reason ? reason : fallback;
}

// Reads the answer object of `answer`'s text into its `json`, each member
// parsed but "data", which is found and checked, and read by `readData`
// when given; null when the text is not JSON. False, with nothing read,
// when the answer is no object.
bool readAnswerObject(Answer& answer, const DataReader& readData) {
  // A large answer is, nearly all of it, the Base64 text of pictures.
  std::optional<TextIndex> index;
  if (answer.text.size() >= kIndexFrom) index.emplace(answer.text, usableCores());
  JsonScanner scanner(answer.text, /*checked=*/false, /*escapes=*/true, index ? &*index : nullptr);
  if (scanner.peek() != '{') return false;
  json top = json::object();
  bool valid = scanner.beginObject();
  for (std::string_view key; valid && scanner.nextMember(key);) {
    if (key == "data") {
      const size_t begin = scanner.position();
      valid = (readData ? readData(scanner) : scanner.skipValue()) && scanner.ok();
      answer.dataBegin = begin;
      answer.dataLength = scanner.position() - begin;
      top["data"] = nullptr;
      continue;
    }
    std::string_view slice;
    valid = scanner.skipValue(&slice);
    if (valid) top[std::string(key)] = json::parse(slice);
  }
  if (valid && scanner.ok() && scanner.atEnd()) {
    answer.json = std::move(top);
  } else {
    answer.json = nullptr;
    answer.dataBegin = answer.dataLength = 0;
  }
  return true;
}

}  // namespace

void setPluginPath(const boost::filesystem::path& library) { gLibrary = library; }

const PluginSession& plugin() {
  if (!gPlugin) {
    try {
      gPlugin.emplace(gLibrary);
    } catch (const std::exception& e) {
      throw PluginLoadError("cannot load the plug-in " + gLibrary.string() + ": " +
                            loaderReason(gLibrary, e.what()));
    }
  }
  return *gPlugin;
}

bool answerSucceeded(const json& request, const json& answer) {
  if (!answer.is_object()) return false;
  const auto error = answer.find("error");
  if (error == answer.end()) return false;
  if (error->is_null()) return answer.contains("data");
  return *error == json::array({kNothingForDo}) && request.is_object() &&
         request.value("method", json()) == "set_templates_path";
}

Answer ask(const std::string& request, AnswerData data, const DataReader& readData) {
  Answer answer;
  plugin().executeJson(request, answer.text);
  if (data == AnswerData::kAsText && readAnswerObject(answer, readData)) {
    // read without its "data"
  } else {
    answer.json = json::parse(answer.text, nullptr, /*allow_exceptions=*/false);
    if (answer.json.is_discarded()) answer.json = nullptr;
    answer.dataBegin = answer.dataLength = 0;
  }
  answer.succeeded =
      answerSucceeded(json::parse(request, nullptr, /*allow_exceptions=*/false), answer.json);
  answer.message = answer.json.is_object() ? errorMessage(answer.json) : std::string();
  if (!answer.succeeded && answer.message.empty()) answer.message = answer.text;
  answer.console = takeConsole();
  showConsole(answer.console, !answer.succeeded);
  return answer;
}

Answer ask(const json& request, AnswerData data, const DataReader& readData) {
  return ask(request.dump(), data, readData);
}

std::string errorMessage(const json& answer) {
  const auto it = answer.find("error");
  if (it == answer.end() || it->is_null()) return std::string();
  if (it->is_array() && !it->empty() && (*it)[0].is_string()) return (*it)[0].get<std::string>();
  return it->dump();
}

}  // namespace Vetra::Host
