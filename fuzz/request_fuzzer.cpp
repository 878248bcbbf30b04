// Feeds arbitrary bytes to both ways into the dispatcher and checks what
// comes back: always an answer in the envelope, valid JSON, and false only
// with the "Nothing for do." answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "plugin/dispatcher.h"
#include "plugin/document_template_plugin.h"

namespace {

using nlohmann::json;

void check(bool ok, const std::string& answer) {
  const json parsed = json::parse(answer, nullptr, /*allow_exceptions=*/false);
  bool sound = parsed.is_object() && parsed.size() == 2 && parsed.contains("data") &&
               parsed.contains("error");
  if (sound) {
    const json& error = parsed["error"];
    if (error.is_null()) {
      sound = ok;
    } else {
      sound = parsed["data"].is_null() && error.is_array() && error.size() == 1 &&
              error[0].is_string() && ok == (error[0] != "Nothing for do.");
    }
  }
  if (!sound) {
    std::fprintf(stderr, "unsound answer (result %d): %s\n", ok ? 1 : 0, answer.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);

  std::string answer;
  check(executeJson(std::string(text, size), answer), answer);

  static const auto object = Vetra::DocumentTemplate::DocumentTemplatePlugin::create();
  check(object->executeRequest(text, size),
        std::string(object->getResultString(), object->getResultLength()));
  return 0;
}
