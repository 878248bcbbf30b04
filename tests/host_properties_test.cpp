// The document's own title, as "vetra-host list --properties" and "check"
// show it beside the dialog's title (the file's stem): read from the core
// properties of real zip containers, shown only where it differs, and never
// read past a bound, whatever a hostile zip declares or inflates to. The
// plug-in's titles stay the stems.
#include <gtest/gtest.h>
#include <zip.h>

#include <boost/filesystem/operations.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/base64.h"
#include "tests/support/process.h"
#include "tests/support/test_support.h"

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Vetra::Test {
namespace {

constexpr char kContentTypes[] =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/)"
    R"(package/2006/content-types"><Override PartName="/word/document.xml" ContentType=")"
    R"(application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";

// Core properties with `inside` as the content of cp:coreProperties.
std::string core(const std::string& inside) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/)"
         R"(metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/">)" +
         inside + "</cp:coreProperties>";
}

struct Part {
  std::string name;
  std::string content;
  bool encrypted = false;
};

// Writes a zip container of `parts` with libzip, deflated.
void writeZip(const fs::path& file, const std::vector<Part>& parts) {
  int code = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << code;
  for (const Part& part : parts) {
    zip_source_t* source = zip_source_buffer(archive, part.content.data(), part.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, part.name.c_str(), source, ZIP_FL_OVERWRITE);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    if (part.encrypted) {
      ASSERT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                        "secret"),
                0);
    }
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Sets the uncompressed size that the local and the central header of the
// part `name` declare to `size`: a zip that lies about what it inflates to.
void declareSize(const fs::path& file, const std::string& name, uint32_t size) {
  std::string bytes = readFile(file);
  const auto patch = [&bytes, size](size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(size >> (8 * i) & 0xff);
  };
  for (size_t at = 0; (at = bytes.find(name, at)) != std::string::npos; at += name.size()) {
    if (at >= 46 && bytes.compare(at - 46, 4, "PK\1\2") == 0) patch(at - 46 + 24);
    if (at >= 30 && bytes.compare(at - 30, 4, "PK\3\4") == 0) patch(at - 30 + 22);
  }
  writeFile(file, bytes);
}

class HostProperties : public ::testing::Test {
 protected:
  ProcessResult host(std::vector<std::string> args) {
    args.insert(args.begin(), VETRA_HOST_PATH);
    return runProcess(args, {}, "");
  }

  ScopedHome home_;
  TempDir work_;
  const fs::path folder_ = work_.path() / "templates";
};

TEST_F(HostProperties, ShowsTheDocumentsOwnTitleWithinBounds) {
  const std::string huge(16 << 20, ' ');  // deflates to some kilobytes
  static const struct {
    const char* file;
    std::vector<Part> parts;  // beside [Content_Types].xml
    const char* title;        // the document title column
  } cases[] = {
      {"Brief.docx",
       {{"docProps/core.xml", core("<dc:title>Kundenbrief – Entwurf</dc:title>")}},
       "Kundenbrief – Entwurf"},
      {"Same.docx", {{"docProps/core.xml", core("<dc:title> Same </dc:title>")}}, "Same"},
      {"Empty.docx", {{"docProps/core.xml", core("<dc:title></dc:title>")}}, ""},
      {"Entities.docx",
       {{"docProps/core.xml", core("<dc:title>A &amp; B &#x263A;</dc:title>")}},
       "A & B \u263A"},
      {"Prefix.docx",
       {{"docProps/core.xml",
         core(R"(<t:title xmlns:t="http://purl.org/dc/elements/1.1/">Prefixed</t:title>)")}},
       "Prefixed"},
      {"Other namespace.docx",
       {{"docProps/core.xml", core("<cp:title>Not Dublin Core</cp:title>")}},
       ""},
      {"No properties.docx", {}, ""},
      {"Malformed.docx", {{"docProps/core.xml", core("<dc:title>Cut short")}}, ""},
      {"Laughs.docx",
       {{"docProps/core.xml",
         "<!DOCTYPE t [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>" +
             core("<dc:title>&b;&b;&b;</dc:title>")}},
       ""},
      {"Encrypted.docx",
       {{"docProps/core.xml", core("<dc:title>Hidden</dc:title>"), /*encrypted=*/true}},
       ""},
      // 16 MB that the header declares: not read.
      {"Bomb.docx", {{"docProps/core.xml", core("<dc:title>" + huge + "</dc:title>")}}, ""},
  };
  fs::create_directories(folder_);
  for (const auto& c : cases) {
    std::vector<Part> parts = c.parts;
    parts.insert(parts.begin(), {"[Content_Types].xml", kContentTypes});
    writeZip(folder_ / c.file, parts);
  }
  // The same 16 MB declared as 300 bytes: inflated no further than the bound.
  writeZip(folder_ / "Liar.docx",
           {{"[Content_Types].xml", kContentTypes},
            {"docProps/core.xml", core("<dc:title>" + huge + "x</dc:title>")}});
  declareSize(folder_ / "Liar.docx", "docProps/core.xml", 300);
  writeFile(folder_ / "Garbage.docx", std::string(4096, '\x5a'));

  ProcessResult r =
      host({"list", "--no-store", "--properties", "--format", "tsv", folder_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::pair<std::string, std::string>> rows;  // file: title, document title
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "category\ttitle\tkind\tfile\tpreview\tsize\tmodified\tdocument title");
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    if (line.back() == '\t') fields.emplace_back();
    ASSERT_EQ(fields.size(), 8u) << line;
    rows[fs::path(fields[3]).filename().string()] = {fields[1], fields[7]};
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The dialog's title stays the stem; the document's is beside it.
    EXPECT_EQ(rows[c.file], std::make_pair(fs::path(c.file).stem().string(), std::string(c.title)));
  }
  EXPECT_EQ(rows["Liar.docx"].second, "");
  EXPECT_EQ(rows["Garbage.docx"].second, "");

  // The tree shows it only where it differs from the stem.
  r = host({"list", "--no-store", "--properties", "--sort", "name", folder_.string()});
  EXPECT_NE(r.out.find("\nBrief  (Brief.docx)  document title: \"Kundenbrief – Entwurf\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nSame  (Same.docx)\n"), std::string::npos) << r.out;
  r = host({"list", "--no-store", folder_.string()});
  EXPECT_EQ(r.out.find("document title"), std::string::npos) << r.out;

  // check notes the same templates, and calls none of them broken for it.
  r = host({"check", "--json", folder_.string()});
  const json report = json::parse(r.out);
  std::map<std::string, std::string> notes;
  for (const json& note : report["notes"]) {
    if (note["kind"] == "document_title_differs") notes[note["path"]] = note["detail"];
  }
  EXPECT_EQ(
      notes,
      (std::map<std::string, std::string>{
          {"Brief.docx",
           "the document's own title is \"Kundenbrief – Entwurf\"; the dialog "
           "shows \"Brief\""},
          {"Entities.docx",
           "the document's own title is \"A & B \u263A\"; the dialog shows "
           "\"Entities\""},
          {"Prefix.docx", "the document's own title is \"Prefixed\"; the dialog shows \"Prefix\""},
      }))
      << r.out;
  std::vector<std::string> problems;
  for (const json& problem : report["problems"]) problems.push_back(problem["path"]);
  EXPECT_EQ(problems, (std::vector<std::string>{"Garbage.docx"})) << r.out;
}

}  // namespace
}  // namespace Vetra::Test
