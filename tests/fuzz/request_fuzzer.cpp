// Feeds arbitrary bytes to every way into the dispatcher and checks what
// comes back: always an answer in the envelope, valid JSON, and false only
// with the "Nothing for do." answer; the C entry point gives the bytes that
// executeJson gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "answer_check.h"
#include "plugin/dispatcher.h"
#include "plugin/document_template_plugin.h"
#include "vetra/c_api.h"

using Vetra::Fuzz::checkAnswer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);

  std::string answer;
  const bool ok = executeJson(std::string(text, size), answer);
  checkAnswer(ok, answer);

  char* cAnswer = nullptr;
  size_t cLength = 0;
  const int code = vetra_dt_execute(text, size, &cAnswer, &cLength);
  if (code < 0 || cAnswer == nullptr || cAnswer[cLength] != '\0') {
    std::fprintf(stderr, "C entry point gave no answer (result %d)\n", code);
    std::abort();
  }
  const std::string viaC(cAnswer, cLength);
  vetra_dt_free(cAnswer);
  checkAnswer(code == VETRA_DT_ANSWERED, viaC);
  // A listing may see the folder change between the two requests (the first
  // writes the default picture); every other answer must be the same bytes.
  const bool listing = answer.rfind(R"({"data":{"defaults":)", 0) == 0;
  if ((code == VETRA_DT_ANSWERED) != ok || (!listing && viaC != answer)) {
    std::fprintf(stderr, "C entry point differs from executeJson:\n%s\n%s\n", answer.c_str(),
                 viaC.c_str());
    std::abort();
  }

  static const auto object = Vetra::DocumentTemplate::DocumentTemplatePlugin::create();
  checkAnswer(object->executeRequest(text, size),
              std::string(object->getResultString(), object->getResultLength()));
  return 0;
}
