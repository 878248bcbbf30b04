// "get_templates" through the loaded plug-in: the answer's shape, the default
// pictures written into the templates folder, and the failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/listing_support.h"
#include "tests/support/unprivileged.h"

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Vetra::Test {
namespace {

// A template's preview is sent behind this prefix, the three defaults without it.
constexpr char kDataUri[] = "data:image/png;base64,";

// The answer for a folder without templates whose three defaults are `value`.
std::string emptyListing(const std::string& value) {
  // Compared as whole text, so it also fixes the order of the keys, which is alphabetical, and the
  // absence of white space.
  const std::string quoted = "\"" + value + "\"";
  return R"({"data":{"defaults":{"document_default_image":)" + quoted +
         R"(,"presentation_default_image":)" + quoted + R"(,"spreadsheet_default_image":)" +
         quoted +
         R"(},"template_struct":{"category":"","subcategory":[],"templates":[]}},"error":null})";
}

// Sorted because a directory is read in no set order. Sub-folders are listed by name but not
// entered, and a leftover temporary file would show up too.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder), end; it != end; ++it) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(GetTemplates, EmptyOrMissingFolderGivesAnEmptyTreeAndTheDefaultPicture) {
  ScopedHome home;
  // None of these args sets imageAsBase64 to true, so the answer gives the picture's path and not
  // its bytes.
  const struct {
    json args;
    bool folderExists;
  } cases[] = {
      {nullptr, true},
      {json::object(), false},
      {{{"imageAsBase64", false}, {"other", 1}}, true},
      {{{"filter", "Documents"}}, false},  // a filter that is no object selects all
      {json::array({true}), true},         // args that are no object: all defaults
  };
  std::string picture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    TempDir base;
    // One level below the temporary folder, so that the templates folder itself can be missing and
    // the request has to create it.
    const fs::path folder = base.path() / "templates";
    if (c.folderExists) fs::create_directory(folder);
    storeTemplatesFolder(folder);

    bool ok = false;
    // The expected default is the base64 of the picture's path, the same for the three kinds, as
    // no names are set.
    EXPECT_EQ(request(json{{"method", "get_templates"}, {"args", c.args}}.dump(), &ok),
              emptyListing(toBase64((folder / "default.png").string())));
    EXPECT_TRUE(ok);
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"default.png"});
    const std::string written = readFile(folder / "default.png");
    EXPECT_EQ(written.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    if (picture.empty()) picture = written;
    EXPECT_EQ(written, picture) << "the same picture every time";
  }
}

// The picture names the settings hold, and the files a first listing writes.
struct DefaultNamesCase {
  // Becomes the last part of the test's name. An empty picture name below is left out of the
  // settings, and default.png is expected in its place.
  const char* name;
  const char* document;
  const char* spreadsheet;
  const char* presentation;
  std::vector<std::string> written;  // relative to the templates folder
};

// GoogleTest finds this through the type's namespace; without it a failure would print the raw
// bytes of the structure.
void PrintTo(const DefaultNamesCase& c, std::ostream* out) { *out << c.name; }

class DefaultNames : public ::testing::TestWithParam<DefaultNamesCase> {};

// The regular files below `folder`, by their paths relative to it, sorted.
std::vector<std::string> filesBelow(const fs::path& folder) {
  std::vector<std::string> names;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    // Folders are passed over, so icons does not appear as an entry of its own beside
    // icons/doc.png.
    if (fs::is_regular_file(it->status())) {
      names.push_back(it->path().lexically_relative(folder).string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_P(DefaultNames, EachMissingFileIsWrittenAndThenKept) {
  const DefaultNamesCase& c = GetParam();
  ScopedHome home;
  TempDir folder;
  json extra = json::object();
  if (*c.document) extra["document_default_image_name"] = c.document;
  if (*c.spreadsheet) extra["spreadsheet_default_image_name"] = c.spreadsheet;
  if (*c.presentation) extra["presentation_default_image_name"] = c.presentation;
  storeTemplatesFolder(folder.path(), extra);

  // Asks for paths, since they tell which file was chosen for a kind, while the files written have
  // equal contents.
  const json answer = json::parse(listTemplates({{"imageAsBase64", false}}));
  ASSERT_TRUE(answer["error"].is_null()) << answer.dump();
  auto expectedPath = [&](const char* name) {
    return toBase64((folder.path() / (*name ? name : "default.png")).string());
  };
  const json& defaults = answer["data"]["defaults"];
  EXPECT_EQ(defaults["document_default_image"], expectedPath(c.document));
  EXPECT_EQ(defaults["spreadsheet_default_image"], expectedPath(c.spreadsheet));
  EXPECT_EQ(defaults["presentation_default_image"], expectedPath(c.presentation));

  // Sorted like the result of filesBelow: the sub-folder case names icons/doc.png first, but
  // default.png sorts before it.
  std::vector<std::string> written = c.written;
  std::sort(written.begin(), written.end());
  EXPECT_EQ(filesBelow(folder.path()), written);
  const std::string first = readFile(folder.path() / c.written.front());
  ASSERT_FALSE(first.empty());
  for (const std::string& name : c.written) {
    EXPECT_EQ(readFile(folder.path() / name), first) << name;
  }

  // A second listing finds them all and writes nothing: each file keeps its
  // identity and the modification time set here, long past.
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  // The inode number shows a file replaced by a new one of the same name, the modification time
  // one rewritten in place; neither alone would catch both.
  std::vector<ino_t> identities;
  for (const std::string& name : c.written) {
    struct stat before {};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder.path() / name).c_str(), past, 0), 0) << name;
    ASSERT_EQ(stat((folder.path() / name).c_str(), &before), 0) << name;
    identities.push_back(before.st_ino);
  }
  ASSERT_TRUE(json::parse(listTemplates(nullptr))["error"].is_null());
  for (size_t i = 0; i < c.written.size(); ++i) {
    struct stat after {};
    ASSERT_EQ(stat((folder.path() / c.written[i]).c_str(), &after), 0) << c.written[i];
    EXPECT_EQ(after.st_ino, identities[i]) << c.written[i];
    EXPECT_EQ(after.st_mtim.tv_sec, past[1].tv_sec) << c.written[i];
    EXPECT_EQ(after.st_mtim.tv_nsec, 0) << c.written[i];
  }
}

// The third case gives document and presentation the same file and leaves the spreadsheet on
// default.png, so three kinds need two files. Its icons folder does not exist beforehand and must
// be created as well.
INSTANTIATE_TEST_SUITE_P(
    Listing, DefaultNames,
    ::testing::Values(DefaultNamesCase{"UsualNames", "", "", "", {"default.png"}},
                      DefaultNamesCase{"ThreeNames",
                                       "doc.png",
                                       "sheet.png",
                                       "slides.png",
                                       {"doc.png", "sheet.png", "slides.png"}},
                      DefaultNamesCase{"InASubFolder",
                                       "icons/doc.png",
                                       "",
                                       "icons/doc.png",
                                       {"icons/doc.png", "default.png"}}),
    [](const ::testing::TestParamInfo<DefaultNamesCase>& info) {
      // GoogleTest takes letters, digits and underscores here, and the name must differ from case
      // to case.
      return std::string(info.param.name);
    });

TEST(GetTemplates, ExistingDefaultIsKeptAndSentWithoutTheDataUriPrefix) {
  ScopedHome home;
  TempDir folder;
  // The length is given because the text holds a zero byte: 28 characters, then 00 and ff. It is
  // no PNG, so the test also shows that the file's bytes are sent as they are.
  const std::string own("a picture of the user's own \x00\xff", 30);
  const std::string preview("\x89PNG preview bytes", 18);
  writeFile(folder.path() / "default.png", own);
  writeFile(folder.path() / "Report.docx", "docx");
  writeFile(folder.path() / "Report.png", preview);
  storeTemplatesFolder(folder.path());

  const json withImages = json::parse(listTemplates({{"imageAsBase64", true}}));
  ASSERT_TRUE(withImages["error"].is_null()) << withImages.dump();
  const json expectedDefaults = {{"document_default_image", toBase64(own)},
                                 {"presentation_default_image", toBase64(own)},
                                 {"spreadsheet_default_image", toBase64(own)}};
  EXPECT_EQ(withImages["data"]["defaults"], expectedDefaults);
  const json expectedTemplate = {{"image", kDataUri + toBase64(preview)},
                                 {"title", toBase64("Report")},
                                 {"url", toBase64((folder.path() / "Report.docx").string())}};
  // Report.png is the preview of Report.docx because the names match up to the extension; neither
  // it nor default.png is listed as a template.
  EXPECT_EQ(withImages["data"]["template_struct"]["templates"], json::array({expectedTemplate}));

  // With the flag false the same field holds the base64 of the preview's path, without a prefix.
  const json withPaths = json::parse(listTemplates({{"imageAsBase64", false}}));
  EXPECT_EQ(withPaths["data"]["template_struct"]["templates"][0]["image"],
            toBase64((folder.path() / "Report.png").string()));
  EXPECT_EQ(readFile(folder.path() / "default.png"), own) << "never rewritten";
}

TEST(GetTemplates, ImageFlagOfAnotherTypeFailsBeforeAnyScanOrWrite) {
  ScopedHome home;
  TempDir base;
  // The test does not create this folder, so its absence after the request shows that the failure
  // came before the step that creates it.
  const fs::path folder = base.path() / "not-yet";
  storeTemplatesFolder(folder);
  const struct {
    json flag;
    const char* type;
  } cases[] = {
      {"true", "string"}, {1, "number"}, {nullptr, "null"}, {json::array({true}), "array"}};
  for (const auto& c : cases) {
    bool ok = false;
    // The wording is that of nlohmann::json's type error, which names the JSON type found. The
    // request counts as answered, hence ok is true although data is null.
    EXPECT_EQ(
        request(json{{"method", "get_templates"}, {"args", {{"imageAsBase64", c.flag}}}}.dump(),
                &ok),
        std::string(R"({"data":null,"error":["JSON Exception: [json.exception.type_error.302] )") +
            "type must be boolean, but is " + c.type + R"("]})");
    EXPECT_TRUE(ok);
    EXPECT_FALSE(fs::exists(folder)) << "the folder was created for " << c.flag.dump();
  }
}

TEST(GetTemplates, NothingStoredIsAnErrorAnswer) {
  ScopedHome home;
  // The home is new and no folder was stored in it. Just the start of the message is checked, not
  // its wording.
  const json answer = json::parse(listTemplates(nullptr));
  EXPECT_TRUE(answer["data"].is_null());
  ASSERT_TRUE(answer["error"].is_array());
  EXPECT_EQ(answer["error"][0].get<std::string>().rfind("Exception: ", 0), 0u) << answer.dump();
}

TEST(GetTemplates, TemplateNamedLikeTheDefaultGetsItAsPreviewFromTheNextRequest) {
  ScopedHome home;
  TempDir folder;
  writeFile(folder.path() / "default.docx", "docx");
  storeTemplatesFolder(folder.path());

  // The folder is walked before the default picture is written, so default.docx finds no
  // default.png yet and its image stays empty. The second request sees the file and takes it as
  // the preview by its name.
  const json first = json::parse(listTemplates(nullptr));
  ASSERT_TRUE(first["error"].is_null()) << first.dump();
  EXPECT_EQ(first["data"]["template_struct"]["templates"][0]["image"], "");
  ASSERT_TRUE(fs::exists(folder.path() / "default.png"));

  const json second = json::parse(listTemplates({{"imageAsBase64", true}}));
  const std::string picture = readFile(folder.path() / "default.png");
  EXPECT_EQ(second["data"]["template_struct"]["templates"][0]["image"],
            kDataUri + toBase64(picture));
  EXPECT_EQ(second["data"]["defaults"]["document_default_image"], toBase64(picture));
}

TEST(GetTemplates, ReadOnlyFolderStillAnswersAndAnUnsearchableOneFails) {
  // File permissions do not hold back root, so the host runs as a user without privileges, or the
  // test is skipped.
  VETRA_UNPRIVILEGED_OR_SKIP(unprivileged);
  const fs::path host = unprivileged.stageBuilt(VETRA_HOST_PATH);
  unprivileged.stageBuilt(fs::path(VETRA_PLUGIN_PATH).parent_path());
  const fs::path home = unprivileged.scratch() / "home";
  const fs::path folder = unprivileged.scratch() / "templates";
  writeFile(folder / "Report.docx", "docx");
  // Read and search but no write: templates can be listed, while default.png cannot be created.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  // A password in the document keeps the unprivileged run away from the
  // credential store of the test's own session.
  storeTemplatesFolder(folder, {{"pass", ""}}, home);
  // Comes after storeTemplatesFolder, which is given this home, so that the settings exist when
  // the home changes hands.
  unprivileged.handOver(home);

  // The listing request itself, sent as it is: "vetra-host list" would refuse
  // the unsearchable folder before asking.
  auto listUnprivileged = [&](bool images) {
    const json request = {{"method", "get_templates"}, {"args", {{"imageAsBase64", images}}}};
    return unprivileged.run({host.string(), "--verbose", request.dump()},
                            {{"HOME", home.string()}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  };
  const ProcessResult withImages = listUnprivileged(true);
  const json answer = json::parse(withImages.out);
  ASSERT_TRUE(answer["error"].is_null()) << withImages.out << withImages.err;
  // The picture could be neither written nor read, which leaves the three defaults empty without
  // making the answer an error.
  EXPECT_EQ(answer["data"]["defaults"], json({{"document_default_image", ""},
                                              {"presentation_default_image", ""},
                                              {"spreadsheet_default_image", ""}}));
  EXPECT_EQ(answer["data"]["template_struct"]["templates"][0]["title"], toBase64("Report"));
  EXPECT_EQ(countOf(withImages.err, "Open file: "), 3u) << withImages.err;
  EXPECT_EQ(countOf(withImages.err, "File not found: "), 3u) << withImages.err;

  const json withPaths = json::parse(listUnprivileged(false).out);
  ASSERT_TRUE(withPaths["error"].is_null()) << withPaths.dump();
  // The path is sent although the file does not exist, as the check after this one confirms.
  EXPECT_EQ(withPaths["data"]["defaults"]["spreadsheet_default_image"],
            toBase64((folder / "default.png").string()));
  EXPECT_FALSE(fs::exists(folder / "default.png"));

  // A folder that cannot even be searched: the walk finds nothing, and the
  // status query of the default picture fails.
  ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
  const json denied = json::parse(listUnprivileged(false).out);
  ASSERT_TRUE(denied["error"].is_array()) << denied.dump();
  const std::string message = denied["error"][0];
  EXPECT_EQ(message.rfind("Exception: ", 0), 0u) << message;
  EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
}

// A default picture that cannot be written whole (here: a file size limit
// below the picture's size, as a full disk would do) leaves no file behind,
// so the next listing writes it again instead of keeping a broken picture.
TEST(GetTemplates, FailedDefaultPictureWriteLeavesNothingAndIsRetried) {
  ScopedHome home;
  TempDir base;
  const fs::path folder = base.path() / "templates";
  fs::create_directory(folder);
  storeTemplatesFolder(folder, {{"pass", ""}});
  const std::string list = R"({"method":"get_templates","args":{"imageAsBase64":false}})";
  // 1 KiB at most per file; the writes beyond fail instead of raising SIGXFSZ.
  const ProcessResult limited = runProcess(
      {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$1\"", VETRA_HOST_PATH, list});
  EXPECT_NE(limited.out.find(R"("error":null)"), std::string::npos) << limited.out << limited.err;
  // The helper lists whatever is there, so a partly written temporary file would fail this too.
  EXPECT_EQ(entriesOf(folder), std::vector<std::string>{});

  // The limit held for the child process, not for this one, so now the picture can be written.
  EXPECT_NE(request(list).find(R"("error":null)"), std::string::npos);
  EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"default.png"});
  const std::string picture = readFile(folder / "default.png");
  // Shows that the limit above was really below the picture's size, so the first write had to
  // fail.
  EXPECT_GT(picture.size(), 1024u);
  EXPECT_EQ(picture.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
  // The type and checksum of the closing IEND chunk: the file is complete to its last byte.
  EXPECT_EQ(picture.substr(picture.size() - 8), std::string("IEND\xae\x42\x60\x82", 8));
}

}  // namespace
}  // namespace Vetra::Test
