// The two forms of an answer, written by the dispatcher and the handlers:
//   {"data":<result>,"error":null}  or  {"data":null,"error":["<message>"]}.
// Stateless functions, safe on any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace Vetra::DocumentTemplate {

// Replaces `answer` with the success answer carrying `data`. Throws the JSON
// library's type error (316) when `data` holds text that is not valid UTF-8;
// `answer` is then unchanged.
void writeSuccessAnswer(std::string& answer, const nlohmann::json& data);

// Replaces `answer` with the error answer carrying `message`; bytes of the
// message that are not valid UTF-8 are replaced, so this never fails on them.
void writeErrorAnswer(std::string& answer, const std::string& message);

}  // namespace Vetra::DocumentTemplate
