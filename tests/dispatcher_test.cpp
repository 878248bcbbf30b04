// The request function as the host sees it: requests sent to the built
// plug-in, loaded through Boost.DLL, and the answers it gives back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/test_support.h"
#include "vetra/c_api.h"

namespace Vetra::Test {
namespace {

using nlohmann::json;

constexpr char kVersionAnswer[] = R"({"data":"1.0.0","error":null})";
constexpr char kMissingMember[] =
    R"({"data":null,"error":["Request not contains param 'method' or 'args'"]})";

// Sends `text` through every entry point (a plug-in object, the alias, the
// C entry point) and checks that they agree byte for byte; returns the
// answer. Every request here must return true.
std::string send(const std::string& text) {
  bool ok = false;
  const std::string throughObject = request(text, &ok);
  EXPECT_TRUE(ok) << text;
  std::string throughAlias;
  EXPECT_TRUE(plugin().executeJson(text, throughAlias)) << text;
  EXPECT_EQ(throughObject, throughAlias) << text;
  int code = 0;
  EXPECT_EQ(requestThroughC(text, &code), throughAlias) << text;
  EXPECT_EQ(code, VETRA_DT_ANSWERED) << text;
  return throughObject;
}

// The message of an error answer, after checking the envelope.
std::string errorMessage(const std::string& answer) {
  const json parsed = json::parse(answer);
  EXPECT_TRUE(parsed.is_object()) << answer;
  EXPECT_EQ(parsed.size(), 2u) << answer;
  EXPECT_TRUE(parsed.at("data").is_null()) << answer;
  const json& error = parsed.at("error");
  EXPECT_TRUE(error.is_array() && error.size() == 1 && error[0].is_string()) << answer;
  return error.at(0).get<std::string>();
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// `depth` nested arrays with nothing inside.
std::string nestedArrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class Dispatcher : public ::testing::Test {
 protected:
  ScopedHome home;
};

TEST_F(Dispatcher, ExactAnswers) {
  static const struct {
    const char* request;
    const char* answer;
  } cases[] = {
      // "args" may hold anything; extra members change nothing.
      {R"({"method":"version","args":null})", kVersionAnswer},
      {R"({"method":"version","args":{}})", kVersionAnswer},
      {R"({"method":"version","args":[1,2]})", kVersionAnswer},
      {R"({"method":"version","args":"x"})", kVersionAnswer},
      {R"({"method":"version","args":false})", kVersionAnswer},
      {R"({"args":0,"extra":{"a":1},"method":"version","z":null})", kVersionAnswer},
      {" \t\r\n{\"method\" : \"version\" , \"args\" : 7}\n ", kVersionAnswer},
      // Missing members, and requests that are not objects.
      {R"({"method":"version"})", kMissingMember},
      {R"({"args":null})", kMissingMember},
      {R"({})", kMissingMember},
      {R"({"Method":"version","Args":null})", kMissingMember},
      {R"({"args":{"method":"version","args":null}})", kMissingMember},
      {R"([{"method":"version","args":null}])", kMissingMember},
      {R"(["method","args"])", kMissingMember},
      {"42", kMissingMember},
      {R"("method")", kMissingMember},
      {"null", kMissingMember},
      {"true", kMissingMember},
      // Method names are compared byte for byte and echoed as sent.
      {R"({"method":"Version","args":null})",
       R"({"data":null,"error":["Unknown input JSON method: Version"]})"},
      {R"({"method":"version ","args":null})",
       R"({"data":null,"error":["Unknown input JSON method: version "]})"},
      {R"({"method":"","args":null})", R"({"data":null,"error":["Unknown input JSON method: "]})"},
      {R"({"method":"version\u0000","args":null})",
       R"({"data":null,"error":["Unknown input JSON method: version\u0000"]})"},
      {R"({"method":"GET_TEMPLATES","args":{}})",
       R"({"data":null,"error":["Unknown input JSON method: GET_TEMPLATES"]})"},
      // Text beyond ASCII comes back as its UTF-8 bytes, not as escapes.
      {"{\"method\":\"versi\\u00f3n\",\"args\":null}",
       "{\"data\":null,\"error\":[\"Unknown input JSON method: versi\xc3\xb3n\"]}"},
      {"{\"method\":\"\xe6\x97\xa5\",\"args\":null}",
       "{\"data\":null,\"error\":[\"Unknown input JSON method: \xe6\x97\xa5\"]}"},
      // Escapes the answer must keep.
      {R"({"method":"a\"b\\c\n","args":null})",
       R"({"data":null,"error":["Unknown input JSON method: a\"b\\c\n"]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.request), c.answer) << c.request;
}

TEST_F(Dispatcher, LibraryErrorsBecomeJsonExceptionAnswers) {
  static const struct {
    std::string request;
    const char* messagePrefix;
  } cases[] = {
      {"", "JSON Exception: [json.exception.parse_error.101]"},
      {"   ", "JSON Exception: [json.exception.parse_error.101]"},
      {R"({"method":"version","args":null} // note)",
       "JSON Exception: [json.exception.parse_error.101]"},
      {R"(/* note */ {"method":"version","args":null})",
       "JSON Exception: [json.exception.parse_error.101]"},
      {R"({"method":"version",/* note */"args":null})",
       "JSON Exception: [json.exception.parse_error.101]"},
      {R"({"method":"version","args":null} x)", "JSON Exception: [json.exception.parse_error.101]"},
      {R"({"method":"version","args":null}{})", "JSON Exception: [json.exception.parse_error.101]"},
      {R"({"method":"version","args":null,})", "JSON Exception: [json.exception.parse_error.101]"},
      {R"({'method':'version','args':null})", "JSON Exception: [json.exception.parse_error.101]"},
      {R"({"method":"version","args":NaN})", "JSON Exception: [json.exception.parse_error.101]"},
      {R"({"method":"version","args":null)", "JSON Exception: [json.exception.parse_error.101]"},
      {R"({"method":1,"args":null})",
       "JSON Exception: [json.exception.type_error.302] type must be string, but is number"},
      {R"({"method":null,"args":null})",
       "JSON Exception: [json.exception.type_error.302] type must be string, but is null"},
      {R"({"method":["version"],"args":null})",
       "JSON Exception: [json.exception.type_error.302] type must be string, but is array"},
      {R"({"method":{"name":"version"},"args":null})",
       "JSON Exception: [json.exception.type_error.302] type must be string, but is object"},
  };
  for (const auto& c : cases) {
    const std::string message = errorMessage(send(c.request));
    EXPECT_TRUE(startsWith(message, c.messagePrefix)) << c.request << " -> " << message;
  }
}

// A type error's message ends in the type's name.
TEST_F(Dispatcher, TypeErrorNamesTheType) {
  const std::string message = errorMessage(send(R"({"method":2.5,"args":{}})"));
  const std::string tail = "type must be string, but is number";
  ASSERT_GE(message.size(), tail.size());
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
}

// Methods that have handlers are routed to them, never reported as unknown,
// and whatever the handler does comes back as an answer in the envelope.
TEST_F(Dispatcher, HandledMethodsAreRouted) {
  for (const char* method :
       {"get_templates", "get_templates_path", "set_templates_path", "get_password_storage"}) {
    const json request = {{"method", method}, {"args", json::object()}};
    bool ok = false;
    const std::string answer = Vetra::Test::request(request.dump(), &ok);
    int code = 0;
    EXPECT_EQ(requestThroughC(request.dump(), &code), answer);
    EXPECT_EQ(code, ok ? VETRA_DT_ANSWERED : VETRA_DT_NO_ANSWER) << answer;
    const json parsed = json::parse(answer);
    ASSERT_TRUE(parsed.is_object()) << answer;
    EXPECT_EQ(parsed.size(), 2u) << answer;
    if (!parsed.at("error").is_null()) {
      EXPECT_FALSE(startsWith(errorMessage(answer), "Unknown input JSON method")) << answer;
    }
  }
}

// Bytes that are not UTF-8 in an exception's text still give a valid JSON
// answer; the JSON library quotes the offending input in its parse errors.
TEST_F(Dispatcher, ErrorAnswersStayValidJsonWithInvalidUtf8) {
  static const char* const cases[] = {
      "\xff",
      "{\"method\":\"version\",\"args\":\"\xff\xfe\"}",
      "{\"method\":\"\xc3\",\"args\":null}",
      "{\"method\":\"version\",\"args\":null,\"pass\":\"\xed\xa0\x80\"}",
      "[\"\xf8\x88\x80\x80\x80\"]",
  };
  for (const char* text : cases) {
    const std::string answer = send(text);
    std::string message;
    ASSERT_NO_THROW(message = errorMessage(answer)) << answer;
    EXPECT_TRUE(startsWith(message, "JSON Exception: [json.exception.parse_error.101]")) << message;
  }
}

// A parse error quotes the request from where the parser stopped, which can
// be a password: the answer (which hosts show and log) leaves that out, as
// the log line does, and keeps the error's id, line and column.
TEST_F(Dispatcher, ParseErrorAnswerLeavesTheQuotedRequestOut) {
  static const char* const cases[] = {
      "{\"method\":\"set_templates_path\",\"args\":{\"pass\":\"hunter2\t\"}}",
      "{\"method\":\"set_templates_path\",\"args\":{\"pass\":\"hunter2\xff\"}}",
      "{\"method\":\"set_templates_path\",\"args\":{\"pass\":\"hunter2",
  };
  for (const char* text : cases) {
    const std::string answer = send(text);
    EXPECT_EQ(answer.find("hunter2"), std::string::npos) << answer;
    const std::string message = errorMessage(answer);
    EXPECT_TRUE(startsWith(message,
                           "JSON Exception: [json.exception.parse_error.101] parse error "
                           "at line 1, column "))
        << message;
    const std::string tail = "; last read: (left out)";
    ASSERT_GE(message.size(), tail.size()) << message;
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
  }
}

TEST_F(Dispatcher, NestingUpTo256LevelsIsServed) {
  // The request object is the first level.
  EXPECT_EQ(send(R"({"method":"version","args":)" + nestedArrays(255) + "}"), kVersionAnswer);
  EXPECT_EQ(send(R"({"method":"version","args":{"a":)" + nestedArrays(254) + "}}"), kVersionAnswer);
  // Brackets inside strings are text, escaped quotes included.
  const std::string brackets(100000, '[');
  EXPECT_EQ(send(R"({"method":"version","args":")" + brackets + "\"}"), kVersionAnswer);
  EXPECT_EQ(send(R"({"method":"version","args":"\")" + brackets + R"(\"","x":{}})"),
            kVersionAnswer);
}

TEST_F(Dispatcher, DeeperNestingIsRefused) {
  const std::string refused =
      R"({"data":null,"error":["JSON Exception: request is nested deeper than 256 levels"]})";
  const std::string million(1000000, '[');
  static const std::string cases[] = {
      R"({"method":"version","args":)" + nestedArrays(256) + "}",
      R"({"method":"version","args":)" + nestedArrays(1000000) + "}",
      R"({"method":"version","args":)" + million,
      R"({"args":)" + nestedArrays(100000) + "}",
      nestedArrays(1000000),
      std::string(500000, '{'),
      R"({"method":"version","args":null,"x":")" + std::string(300, '[') + R"("})" +
          std::string(300, '['),
  };
  for (const std::string& text : cases) EXPECT_EQ(send(text), refused) << text.substr(0, 80);
}

// A request that leaves the buffer filled replaces what was in it.
TEST_F(Dispatcher, AnswerReplacesTheBuffer) {
  std::string answer = "left over from before";
  EXPECT_TRUE(plugin().executeJson(R"({"method":"version","args":null})", answer));
  EXPECT_EQ(answer, kVersionAnswer);
  answer.assign(100000, 'x');
  EXPECT_TRUE(plugin().executeJson("{", answer));
  EXPECT_TRUE(startsWith(errorMessage(answer), "JSON Exception: [json.exception.parse_error.101]"));
}

}  // namespace
}  // namespace Vetra::Test
