// The plug-in object and the entry points, used the way the host uses them:
// the built library loaded through Boost.DLL's import_alias, and the C entry
// point looked up by name.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/dll/import.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace Vetra::Test {
namespace {

using DocumentTemplate::VetraPluginApi;

constexpr char kVersionRequest[] = R"({"method":"version","args":null})";
constexpr char kVersionAnswer[] = R"({"data":"1.0.0","error":null})";

std::string resultOf(VetraPluginApi& object) {
  return std::string(object.getResultString(), object.getResultLength());
}

bool isParseError(const std::string& answer) {
  return answer.rfind(R"({"data":null,"error":["JSON Exception: [json.exception.parse_error.101])",
                      0) == 0;
}

class PluginObject : public ::testing::Test {
 protected:
  ScopedHome home;
  boost::shared_ptr<VetraPluginApi> object = plugin().createObject();
};

TEST_F(PluginObject, NewObjectHasAnEmptyResult) {
  ASSERT_TRUE(object);
  EXPECT_EQ(object->getResultLength(), 0u);
  ASSERT_NE(object->getResultString(), nullptr);
  EXPECT_EQ(object->getResultString()[0], '\0');
}

TEST_F(PluginObject, VersionRequest) {
  EXPECT_TRUE(object->executeRequest(kVersionRequest, std::strlen(kVersionRequest)));
  EXPECT_EQ(object->getResultLength(), 29u);
  EXPECT_STREQ(object->getResultString(), kVersionAnswer);
  EXPECT_EQ(object->getResultString()[29], '\0');
}

// The request is exactly `length` bytes: nothing after them is read, and no
// NUL byte is needed.
TEST_F(PluginObject, LengthBoundsTheRequest) {
  const std::string text = kVersionRequest;
  const std::string withTail = text + R"( and more, "not JSON")";
  EXPECT_TRUE(object->executeRequest(withTail.data(), text.size()));
  EXPECT_EQ(resultOf(*object), kVersionAnswer);

  EXPECT_TRUE(object->executeRequest(text.data(), text.size() - 1));
  EXPECT_TRUE(isParseError(resultOf(*object))) << resultOf(*object);

  // An exact-size heap block: reading past it is caught by the sanitizers.
  std::unique_ptr<char[]> exact(new char[text.size()]);
  std::memcpy(exact.get(), text.data(), text.size());
  EXPECT_TRUE(object->executeRequest(exact.get(), text.size()));
  EXPECT_EQ(resultOf(*object), kVersionAnswer);

  // The JSON library reads a NUL byte as the end of the text, so a length
  // that counts the terminator, or anything after it, changes nothing.
  const std::string withNul = text + std::string(1, '\0') + "[[[ tail";
  EXPECT_TRUE(object->executeRequest(withNul.data(), text.size() + 1));
  EXPECT_EQ(resultOf(*object), kVersionAnswer);
  EXPECT_TRUE(object->executeRequest(withNul.data(), withNul.size()));
  EXPECT_EQ(resultOf(*object), kVersionAnswer);
  const std::string cut =
      std::string(R"({"method":"version",)") + std::string(1, '\0') + R"("args":null})";
  EXPECT_TRUE(object->executeRequest(cut.data(), cut.size()));
  EXPECT_TRUE(isParseError(resultOf(*object))) << resultOf(*object);
}

TEST_F(PluginObject, EmptyRequestIsAParseError) {
  EXPECT_TRUE(object->executeRequest("", 0));
  EXPECT_TRUE(isParseError(resultOf(*object))) << resultOf(*object);
  EXPECT_TRUE(object->executeRequest(nullptr, 0));
  EXPECT_TRUE(isParseError(resultOf(*object))) << resultOf(*object);
}

// A length no string can hold is refused before anything is read, with an
// error answer like any other failure.
TEST_F(PluginObject, ImpossibleLengthIsAnErrorAnswer) {
  ASSERT_TRUE(object->executeRequest(kVersionRequest, std::strlen(kVersionRequest)));
  EXPECT_TRUE(object->executeRequest("{", UINT64_MAX));
  const nlohmann::json answer = nlohmann::json::parse(resultOf(*object));
  EXPECT_TRUE(answer.at("data").is_null());
  EXPECT_EQ(answer.at("error").at(0).get<std::string>().rfind("Exception: ", 0), 0u) << answer;
}

// Each request's answer replaces the one before, also when it is shorter.
TEST_F(PluginObject, EachAnswerReplacesTheLast) {
  ASSERT_TRUE(object->executeRequest("[", 1));
  const std::string parseError = resultOf(*object);
  ASSERT_GT(parseError.size(), 29u);
  EXPECT_TRUE(object->executeRequest(kVersionRequest, std::strlen(kVersionRequest)));
  EXPECT_EQ(object->getResultLength(), 29u);
  EXPECT_STREQ(object->getResultString(), kVersionAnswer);
}

TEST_F(PluginObject, ObjectsKeepSeparateAnswers) {
  auto other = plugin().createObject();
  ASSERT_NE(object.get(), other.get());
  ASSERT_TRUE(object->executeRequest(kVersionRequest, std::strlen(kVersionRequest)));
  ASSERT_TRUE(other->executeRequest("{}", 2));
  EXPECT_EQ(resultOf(*object), kVersionAnswer);
  EXPECT_EQ(resultOf(*other),
            R"({"data":null,"error":["Request not contains param 'method' or 'args'"]})");
  // The direct entry point touches no object.
  std::string answer;
  EXPECT_TRUE(plugin().executeJson("nonsense", answer));
  EXPECT_EQ(resultOf(*object), kVersionAnswer);
  EXPECT_EQ(resultOf(*other),
            R"({"data":null,"error":["Request not contains param 'method' or 'args'"]})");
}

// The library stays loaded while an object made through it lives, even when
// the session that loaded it is gone.
TEST(PluginLifetime, ObjectKeepsTheLibraryLoaded) {
  ScopedHome home;
  boost::shared_ptr<VetraPluginApi> object;
  {
    const Host::PluginSession session(VETRA_PLUGIN_PATH);
    object = session.createObject();
  }
  EXPECT_TRUE(object->executeRequest(kVersionRequest, std::strlen(kVersionRequest)));
  EXPECT_STREQ(object->getResultString(), kVersionAnswer);
  object.reset();
}

// The natural one-line use: the function that import_alias gives holds the
// library and is gone at the end of the line, so the library is unloaded
// while the object lives. The library stays mapped once loaded, so the
// object still works and is destroyed safely.
TEST(PluginLifetime, OneLineImportAliasObjectOutlivesItsLoader) {
  ScopedHome home;
  boost::shared_ptr<VetraPluginApi> object =
      boost::dll::import_alias<DocumentTemplate::CreateRequestBufferFn>(
          boost::dll::fs::path(VETRA_PLUGIN_PATH), "createRequestBuffer")();
  ASSERT_TRUE(object);
  EXPECT_TRUE(object->executeRequest(kVersionRequest, std::strlen(kVersionRequest)));
  EXPECT_STREQ(object->getResultString(), kVersionAnswer);
  object.reset();
}

TEST(PluginLoading, MissingLibraryIsReported) {
  TempDir dir;
  EXPECT_THROW(Host::PluginSession session(dir.path() / "libNothing.so"),
               boost::system::system_error);
}

// The C entry point's own contract: what executeJson answers into an empty
// string, its result as a code, and refusals that leave nothing to free.
TEST(CEntryPoint, NoAnswerOfItsOwnIsCodeZero) {
  ScopedHome home;
  const std::string text =
      R"({"method":"set_templates_path","args":{"search_path":"L3RtcC9ub3doZXJl"}})";
  int code = -9;
  EXPECT_EQ(requestThroughC(text, &code), R"({"data":null,"error":["Nothing for do."]})");
  EXPECT_EQ(code, VETRA_DT_NO_ANSWER);
  std::string answer;
  EXPECT_FALSE(plugin().executeJson(text, answer));
  EXPECT_EQ(requestThroughC(R"({"method":"get_templates_path","args":null})", &code),
            R"({"data":"L3RtcC9ub3doZXJl","error":null})");
  EXPECT_EQ(code, VETRA_DT_ANSWERED);
}

TEST(CEntryPoint, EdgesOfTheRequestBytes) {
  ScopedHome home;
  const CEntryPoint& c = cEntry();
  char* answer = nullptr;
  size_t length = 0;
  // NULL with length 0 is the empty text, a parse error like "" is.
  ASSERT_EQ(c.execute(nullptr, 0, &answer, &length), VETRA_DT_ANSWERED);
  EXPECT_TRUE(isParseError(std::string(answer, length))) << answer;
  c.release(answer);
  // A length no string can hold is refused before anything is read.
  ASSERT_EQ(c.execute("{", SIZE_MAX, &answer, &length), VETRA_DT_ANSWERED);
  EXPECT_EQ(std::string(answer, length).rfind(R"({"data":null,"error":["Exception: )", 0), 0u)
      << answer;
  c.release(answer);
  c.release(nullptr);
}

TEST(CEntryPoint, InvalidArgumentsRunNothing) {
  ScopedHome home;
  const CEntryPoint& c = cEntry();
  char marker = 'x';
  static const struct {
    const char* request;
    size_t length;
    bool withAnswer, withLength;
  } cases[] = {
      {kVersionRequest, sizeof kVersionRequest - 1, false, true},
      {kVersionRequest, sizeof kVersionRequest - 1, true, false},
      {kVersionRequest, sizeof kVersionRequest - 1, false, false},
      {nullptr, 5, true, true},
  };
  for (const auto& k : cases) {
    char* answer = &marker;
    size_t length = 77;
    EXPECT_EQ(c.execute(k.request, k.length, k.withAnswer ? &answer : nullptr,
                        k.withLength ? &length : nullptr),
              VETRA_DT_INVALID_ARGUMENT)
        << k.withAnswer << k.withLength;
    if (k.withAnswer) {
      EXPECT_EQ(answer, nullptr);
    }
    if (k.withLength) {
      EXPECT_EQ(length, 0u);
    }
  }
  // Nothing ran: no request was logged.
  EXPECT_FALSE(boost::filesystem::exists(home.path() / ".Vetra"));
}

// Threads hammering every entry point, each through its own object, the
// alias or the C entry point: every answer belongs to its own request, and nothing breaks (the
// sanitizer build watches the shared state). That requests really wait for
// each other is checked in dispatcher_unit_test.
TEST(PluginThreads, ConcurrentRequestsThroughEveryEntryPoint) {
  ScopedHome home;
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  const std::string missing =
      R"({"data":null,"error":["Request not contains param 'method' or 'args'"]})";
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto object = plugin().createObject();
      for (int i = 0; i < kRounds; ++i) {
        const bool version = (i + t) % 2 == 0;
        const std::string text = version ? kVersionRequest : R"({"method":"version"})";
        const std::string& expected = version ? std::string(kVersionAnswer) : missing;
        std::string answer;
        bool ok = false;
        if (t % 3 == 0) {
          ok = object->executeRequest(text.data(), text.size());
          answer = resultOf(*object);
        } else if (t % 3 == 1) {
          ok = plugin().executeJson(text, answer);
        } else {
          int code = 0;
          answer = requestThroughC(text, &code);
          ok = code == VETRA_DT_ANSWERED;
        }
        if (!ok || answer != expected) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace Vetra::Test
