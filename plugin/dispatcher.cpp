#include "plugin/dispatcher.h"

#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>

#include "logging/logger.h"
#include "plugin/answers.h"
#include "plugin/handlers.h"
#include "plugin/parameters.h"
#include "plugin/request_setup.h"
#include "vetra/version.h"

using nlohmann::json;

namespace Vetra::DocumentTemplate {
namespace {

constexpr char kVersion[] = VETRA_DT_VERSION_STRING;

// The headers' version is the project's: the build passes the project's
// version in, so that a release cannot ship headers of another one.
constexpr bool sameText(const char* a, const char* b) {
  return *a == *b && (*a == '\0' || sameText(a + 1, b + 1));
}
static_assert(sameText(VETRA_DT_VERSION_STRING, VETRA_PROJECT_VERSION),
              "include/vetra/version.h must name the project's version");
static_assert(VETRA_DT_VERSION_MAJOR == VETRA_PROJECT_VERSION_MAJOR &&
                  VETRA_DT_VERSION_MINOR == VETRA_PROJECT_VERSION_MINOR &&
                  VETRA_DT_VERSION_PATCH == VETRA_PROJECT_VERSION_PATCH,
              "include/vetra/version.h must name the project's version");

using Handler = void (*)(const json& request, std::string& answer);

struct Route {
  const char* method;
  Handler handler;
};

void answerVersion(const json&, std::string& answer) { writeSuccessAnswer(answer, kVersion); }

constexpr Route kRoutes[] = {
    {"get_templates", parseGetTemplates},
    {"set_templates_path", parseSetTemplatesPath},
    {"get_templates_path", parseGetTemplatesPath},
    {"get_password_storage", parseGetPasswordStorage},
    {"version", answerVersion},
};

Handler findHandler(const std::string& method) {
  for (const Route& route : kRoutes) {
    if (method == route.method) return route.handler;
  }
  return nullptr;
}

// The deepest nesting of arrays and objects in `text`, counted without
// parsing, so that a hostile request never reaches the recursive parts of the
// JSON library. Stops counting once `limit` is exceeded, and at the first NUL
// byte: the parser reads no further (outside a string it is the end of the
// text, inside one an error).
int nestingDepth(const std::string& text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') break;
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::mutex& requestMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string withoutQuotedInput(const std::string& text) {
  // The quoted token may itself hold "'" or "; expected ", so its end cannot
  // be found reliably: everything from its start is left out.
  static const std::string kLastRead = "; last read: '";
  const std::string::size_type start = text.find(kLastRead);
  if (start == std::string::npos) return text;
  return text.substr(0, start) + "; last read: (left out)";
}

}  // namespace Vetra::DocumentTemplate

// The whole request is handled in this one function (no helper under the
// lock), so that its log records name executeJson, the function the host
// called.
extern "C" bool executeJson(const std::string& request, std::string& result) {
  using namespace Vetra::DocumentTemplate;
  try {
    std::lock_guard<std::mutex> lock(requestMutex());
    try {
      initLogger();
      LOGI << "VetraDocumentTemplate call.";

      if (nestingDepth(request, kMaxRequestDepth) > kMaxRequestDepth) {
        const std::string message = "JSON Exception: request is nested deeper than 256 levels";
        LOGE << message;
        writeErrorAnswer(result, message);
        return true;
      }

      const json parsed = json::parse(request, nullptr, /*allow_exceptions=*/true,
                                      /*ignore_comments=*/false);
      if (!checkJsonParametersExists(parsed, "method") ||
          !checkJsonParametersExists(parsed, "args")) {
        writeErrorAnswer(result, "Request not contains param 'method' or 'args'");
      } else {
        const std::string method = parsed.at("method").get<std::string>();
        if (Handler handler = findHandler(method)) {
          handler(parsed, result);
        } else {
          LOGW << "Unknown input JSON method: " << method;
          writeErrorAnswer(result, "Unknown input JSON method: " + method);
        }
      }
    } catch (const json::exception& e) {
      // A parse error quotes the request where it stopped, which may be a
      // password: neither the log nor the answer (which hosts show and log)
      // repeats it.
      const std::string message = "JSON Exception: " + withoutQuotedInput(e.what());
      LOGE << message;
      writeErrorAnswer(result, message);
    } catch (const std::exception& e) {
      LOGE << "Exception: " << e.what();
      writeErrorAnswer(result, std::string("Exception: ") + e.what());
    } catch (...) {
      LOGE << "Unknown exception";
      writeErrorAnswer(result, "Unknown exception");
    }

    if (result.empty()) {
      LOGE << "Result empty, Exit.";
      writeErrorAnswer(result, "Nothing for do.");
      return false;
    }
    return true;
  } catch (...) {
    // Only running out of memory while writing an error answer gets here.
    return !result.empty();
  }
}

bool Vetra::DocumentTemplate::executeJsonBytes(const char* request, uint64_t length,
                                               std::string& result) noexcept {
  std::string text;
  try {
    if (request) text.assign(request, length);
  } catch (const std::exception& e) {
    // A length the string cannot hold, or no memory for the copy: answered
    // like any other failure, and nothing reaches the host.
    try {
      writeErrorAnswer(result, std::string("Exception: ") + e.what());
    } catch (...) {
    }
    return !result.empty();
  }
  return executeJson(text, result);
}
