// The dispatcher's own helpers, linked directly: the log text of a JSON
// library exception and the two answer writers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "plugin/answers.h"
#include "plugin/dispatcher.h"
#include "tests/support/test_support.h"

namespace Vetra::DocumentTemplate {
namespace {

using nlohmann::json;

std::string parseErrorOf(const std::string& text) {
  try {
    const json ignored = json::parse(text);
    (void)ignored;
  } catch (const json::exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "no parse error for " << text;
  return {};
}

TEST(WithoutQuotedInput, ParseErrorsLoseTheQuotedInput) {
  // Inputs whose parse error quotes the secret "s3cr'; expected et".
  static const char* const inputs[] = {
      "{\"pass\":\"s3cr'; expected et\xff\"}",
      "{\"pass\":\"s3cr'; expected et\n\"}",
      "{\"pass\":\"s3cr'; expected et",
      "{\"pass\":\"s3cr'; expected et\x01\"}",
  };
  for (const char* input : inputs) {
    const std::string what = parseErrorOf(input);
    ASSERT_NE(what.find("s3cr"), std::string::npos) << what;
    const std::string logged = withoutQuotedInput(what);
    EXPECT_EQ(logged.find("s3cr"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(" et"), std::string::npos) << logged;
    EXPECT_EQ(logged.rfind("[json.exception.parse_error.101] parse error at line ", 0), 0u)
        << logged;
    const std::string tail = "; last read: (left out)";
    ASSERT_GE(logged.size(), tail.size());
    EXPECT_EQ(logged.substr(logged.size() - tail.size()), tail) << logged;
  }
}

TEST(WithoutQuotedInput, OtherTextsAreUnchanged) {
  static const std::string texts[] = {
      "",
      "[json.exception.type_error.302] type must be string, but is number",
      "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
      "parsing "
      "value - unexpected end of input; expected '[', '{', or a literal",
      "last read: 'x'",
  };
  for (const std::string& text : texts) EXPECT_EQ(withoutQuotedInput(text), text);
}

TEST(AnswerWriters, Forms) {
  std::string answer = "old";
  writeSuccessAnswer(answer, json::object({{"b", 1}, {"a", "\xc3\xa9"}}));
  EXPECT_EQ(answer, "{\"data\":{\"a\":\"\xc3\xa9\",\"b\":1},\"error\":null}");
  writeErrorAnswer(answer, "bad \"x\"");
  EXPECT_EQ(answer, R"({"data":null,"error":["bad \"x\""]})");
}

TEST(AnswerWriters, InvalidUtf8) {
  std::string answer = "old";
  // A success answer refuses it and leaves the buffer alone.
  EXPECT_THROW(writeSuccessAnswer(answer, "a\xff"), json::type_error);
  EXPECT_EQ(answer, "old");
  // An error answer replaces the bytes and stays valid JSON.
  writeErrorAnswer(answer, "a\xff\xc3");
  EXPECT_EQ(json::parse(answer).at("error").at(0), "a\xef\xbf\xbd\xef\xbf\xbd");
}

// True while a thread waits for `mutex`, which the caller holds: glibc marks
// the lock word of a held mutex that has waiters with 2.
bool hasWaiter(std::mutex& mutex) {
  return __atomic_load_n(&mutex.native_handle()->__data.__lock, __ATOMIC_ACQUIRE) == 2;
}

// A request waits for the request lock: the lock is held until the request's
// thread is seen waiting for it, so the request cannot have run meanwhile.
TEST(RequestLock, RequestsWaitForEachOther) {
  Vetra::Test::ScopedHome home;
  std::atomic<bool> done{false};
  std::string answer;
  std::unique_lock<std::mutex> held(requestMutex());
  std::thread request([&] {
    executeJson(R"({"method":"version","args":null})", answer);
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!hasWaiter(requestMutex()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(hasWaiter(requestMutex())) << "the request did not wait for the lock";
  EXPECT_FALSE(done.load());
  held.unlock();
  request.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(answer, R"({"data":"1.0.0","error":null})");
}

}  // namespace
}  // namespace Vetra::DocumentTemplate
