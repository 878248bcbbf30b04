// "set_templates_path" and "get_templates_path", through the loaded plug-in
// and, where a case looks at the stored password, straight through the linked
// modules, whose settings object the case then reads. The cases run without a
// session bus, so no credential store is touched and a password lives in the
// memory of the process that saved it.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.h"
#include "plugin/dispatcher.h"
#include "settings/dt_settings.h"
#include "tests/support/test_support.h"

namespace Vetra::Test {
namespace {

namespace fs = boost::filesystem;
using Core::base64::encode;
using DocumentTemplate::DTSettings;
using nlohmann::json;

const json kNothingForDo = {{"data", nullptr}, {"error", json::array({"Nothing for do."})}};
const json kNoSearchPath = {
    {"data", nullptr}, {"error", json::array({"Param 'search_path' in 'args' is not exists"})}};

json success(const json& data) { return {{"data", data}, {"error", nullptr}}; }

enum class Via { plugin, modules };

json send(Via via, const json& request, bool* ok) {
  if (via == Via::plugin) return requestJson(request, ok);
  std::string answer;
  const bool result = executeJson(request.dump(), answer);
  if (ok) *ok = result;
  return json::parse(answer);
}

json setPath(const json& args, bool* ok = nullptr, Via via = Via::plugin) {
  return send(via, {{"method", "set_templates_path"}, {"args", args}}, ok);
}

json getPath(const json& args = json::object(), bool* ok = nullptr) {
  return send(Via::plugin, {{"method", "get_templates_path"}, {"args", args}}, ok);
}

// What the next request finds stored.
std::string storedFolder() { return DTSettings::instance().templatesPath.string(); }

struct Stored {
  std::string folder;
  std::string user;
  std::string pass;
  bool operator==(const Stored& other) const {
    return folder == other.folder && user == other.user && pass == other.pass;
  }
};

Stored stored() {
  const DTSettings& settings = DTSettings::instance();
  return {settings.templatesPath.string(), settings.user, settings.pass};
}

void PrintTo(const Stored& s, std::ostream* out) {
  *out << "folder \"" << s.folder << "\", user \"" << s.user << "\", password of " << s.pass.size()
       << " bytes";
}

// Stores `folder`, user "bob" and password "hunter2" through the modules.
void storeFirst(const std::string& folder) {
  ASSERT_EQ(setPath({{"search_path", encode(folder)}, {"user", "bob"}, {"pass", "hunter2"}},
                    nullptr, Via::modules),
            kNothingForDo);
  ASSERT_EQ(stored(), (Stored{folder, "bob", "hunter2"}));
}

class TemplatesPath : public ::testing::Test {
 protected:
  TemplatesPath() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
  ScopedHome home_;
};

TEST_F(TemplatesPath, SetThenGetGivesThePaddedText) {
  static const std::string folders[] = {"/srv/templates/a", "/srv/templates/ab",
                                        "/srv/Vorlagen \xc3\xa4\xe2\x82\xac", "relative/folder"};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    std::string unpadded = encode(folder);
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    bool ok = true;
    EXPECT_EQ(setPath({{"search_path", unpadded}}, &ok), kNothingForDo);
    EXPECT_FALSE(ok);
    EXPECT_EQ(getPath(json::object(), &ok), success(encode(folder)));
    EXPECT_TRUE(ok);
  }
}

TEST_F(TemplatesPath, SetThroughTheExportedFunctionAnswersNothingForDo) {
  std::string answer;
  const json request = {{"method", "set_templates_path"},
                        {"args", {{"search_path", encode("/srv/templates")}}}};
  EXPECT_FALSE(plugin().executeJson(request.dump(), answer));
  EXPECT_EQ(json::parse(answer), kNothingForDo);
  EXPECT_EQ(storedFolder(), "/srv/templates");
}

TEST_F(TemplatesPath, NothingStoredGivesTheEmptyText) { EXPECT_EQ(getPath(), success("")); }

TEST_F(TemplatesPath, EmptyPathSelectsTheDefaultFolder) {
  storeFirst("/srv/templates");
  EXPECT_EQ(setPath({{"search_path", ""}}), kNothingForDo);
  const fs::path defaultFolder = vetraFolder(home_.path()) / "editor" / "templates";
  EXPECT_EQ(getPath(), success(encode(defaultFolder.string())));
  EXPECT_TRUE(fs::is_directory(defaultFolder));
}

TEST_F(TemplatesPath, InvalidBase64KeepsTheBytesBeforeTheBadCharacter) {
  // "L3Nydi90" is "/srv/t"; "!" stops the decoder.
  EXPECT_EQ(setPath({{"search_path", "L3Nydi90!ZW1w"}}), kNothingForDo);
  EXPECT_EQ(storedFolder(), "/srv/t");
}

// Without "search_path" the request is answered, the folder is kept and
// "user" and "pass" are still stored.
TEST_F(TemplatesPath, MissingSearchPathStillStoresUserAndPassword) {
  storeFirst("/srv/templates");
  bool ok = false;
  EXPECT_EQ(setPath({{"user", "alice"}, {"pass", "s3cret"}}, &ok, Via::modules), kNoSearchPath);
  EXPECT_TRUE(ok);
  DTSettings& settings = DTSettings::instance();
  EXPECT_EQ(settings.templatesPath.string(), "/srv/templates");
  EXPECT_EQ(settings.user, "alice");
  EXPECT_EQ(settings.pass, "s3cret");
}

TEST_F(TemplatesPath, ArgsThatAreNotAnObjectChangeNothing) {
  storeFirst("/srv/templates");
  for (const json& args : {json("L3RtcA=="), json(nullptr), json::array({"L3RtcA=="})}) {
    SCOPED_TRACE(args.dump());
    const Stored before = stored();
    EXPECT_EQ(setPath(args, nullptr, Via::modules), kNoSearchPath);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(before.folder, "/srv/templates");
  }
}

// A member of the wrong type is the JSON library's type error, and nothing
// of the request is stored, the members before it included.
TEST_F(TemplatesPath, TypeErrorsSaveNothing) {
  storeFirst("/srv/templates");
  static const json cases[] = {
      {{"search_path", 42}},
      {{"search_path", nullptr}, {"user", "alice"}},
      {{"search_path", encode("/srv/other")}, {"user", 7}},
      {{"search_path", encode("/srv/other")}, {"user", "alice"}, {"pass", json::array({"s3cret"})}},
      {{"user", false}, {"pass", "s3cret"}},
  };
  const Stored before = stored();
  EXPECT_EQ(before.folder, "/srv/templates");
  for (const json& args : cases) {
    SCOPED_TRACE(args.dump());
    bool ok = false;
    const json answer = setPath(args, &ok, Via::modules);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(answer["data"].is_null());
    const std::string message = answer["error"][0].get<std::string>();
    EXPECT_EQ(message.rfind("JSON Exception: [json.exception.type_error.302]", 0), 0u) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos);
    EXPECT_EQ(stored(), before);
  }
}

// The answer is the folder alone, whatever "args" holds; the user name and
// the password never appear in it.
TEST_F(TemplatesPath, GetIgnoresArgsAndNeverAnswersTheCredentials) {
  storeFirst("/srv/templates");
  const json expected = success(encode("/srv/templates"));
  for (const json& args : {json(nullptr), json("x"), json::array(), json{{"pass", "x"}}}) {
    SCOPED_TRACE(args.dump());
    const json answer = getPath(args);
    EXPECT_EQ(answer, expected);
    for (const std::string& secret :
         {std::string("hunter2"), std::string("bob"), encode("hunter2"), encode("bob")}) {
      EXPECT_EQ(answer.dump().find(secret), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace Vetra::Test
