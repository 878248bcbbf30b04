// The plug-in object and the two entry points, used the way the host uses
// them: the built library loaded through Boost.DLL's import_alias.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/dll/import.hpp>
#include <cstdint>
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

// Threads hammering both entry points, each through its own object or the
// alias: every answer belongs to its own request, and nothing breaks (the
// sanitizer build watches the shared state). That requests really wait for
// each other is checked in dispatcher_unit_test.
TEST(PluginThreads, ConcurrentRequestsThroughBothEntryPoints) {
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
        if (t % 2 == 0) {
          ok = object->executeRequest(text.data(), text.size());
          answer = resultOf(*object);
        } else {
          ok = plugin().executeJson(text, answer);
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
