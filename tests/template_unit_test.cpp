// The JSON forms of the template tree, the listing filter and the kinds.
#include "catalogue/template_unit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/base64.h"
#include "tests/support/reference_tree.h"

namespace Vetra::Test {
namespace {

using DocumentTemplate::DocumentTypes;
using DocumentTemplate::SearchFilter;
using nlohmann::json;

std::shared_ptr<TemplateUnitList> node(const std::string& name) {
  auto child = std::make_shared<TemplateUnitList>();
  child->category = name;
  return child;
}

// nlohmann::json keeps an object's keys sorted, so the dumped text has one fixed order and can be
// compared whole.
TEST(TemplateJson, EmptyRootHasAllThreeMembers) {
  json out;
  to_json(out, TemplateUnitList());
  EXPECT_EQ(out.dump(), R"({"category":"","subcategory":[],"templates":[]})");
}

// The title is the one member that may hold any bytes: dump() throws on text that is not UTF-8,
// and Base64 avoids that. "Report" has 6 bytes and needs no padding, "Café" has 5 and ends in one
// "=". The url and image must come out exactly as they went in.
TEST(TemplateJson, UnitEncodesTitleOnly) {
  const struct {
    TemplateUnit unit;
    const char* expected;
  } cases[] = {
      {{"Report", "dXJs", "data:image/png;base64,AAAA"},
       R"({"image":"data:image/png;base64,AAAA","title":"UmVwb3J0","url":"dXJs"})"},
      {{"", "dXJs", ""}, R"({"image":"","title":"","url":"dXJs"})"},
      // The UTF-8 bytes of "Café", and bytes that are no UTF-8 at all.
      {{"Caf\xc3\xa9", "", ""}, R"({"image":"","title":"Q2Fmw6k=","url":""})"},
      {{"\xff\xfe", "", ""}, R"({"image":"","title":"//4=","url":""})"},
  };
  for (const auto& c : cases) {
    json out = json::array({1, 2});  // whatever it held before is replaced
    to_json(out, c.unit);
    EXPECT_EQ(out.dump(), c.expected) << c.unit.title;
  }
}

// Names are appended against alphabetical order, "b" before "a" and "Zeta" before "Alpha", so that
// any sorting on the way to JSON would show.
TEST(TemplateJson, TreeKeepsAppendOrderToFullDepth) {
  TemplateUnitList root;
  root.templates.push_back({"b", "u1", ""});
  root.templates.push_back({"a", "u2", ""});
  root.subcategory.push_back(node("Zeta"));
  root.subcategory.push_back(node("Alpha"));
  // A plain pointer is enough to walk down: each node is owned by its parent's list and does not
  // move when that list grows.
  TemplateUnitList* deepest = root.subcategory.front().get();
  // Four rounds build the chain Zeta, L1, L2, L3, L4, and `deepest` ends on L4, which alone in the
  // chain gets a template.
  for (int level = 1; level < 5; ++level) {
    deepest->subcategory.push_back(node("L" + std::to_string(level)));
    deepest = deepest->subcategory.back().get();
  }
  deepest->templates.push_back({"deep", "u3", "i"});

  json out;
  to_json(out, root);
  // The sizes are asserted rather than expected, because indexing past the end of a non-const JSON
  // array would add null elements instead of failing.
  ASSERT_EQ(out["templates"].size(), 2u);
  EXPECT_EQ(out["templates"][0]["title"], Core::base64::encode("b"));
  EXPECT_EQ(out["templates"][1]["title"], Core::base64::encode("a"));
  ASSERT_EQ(out["subcategory"].size(), 2u);
  EXPECT_EQ(out["subcategory"][0]["category"], Core::base64::encode("Zeta"));
  EXPECT_EQ(out["subcategory"][1]["category"], Core::base64::encode("Alpha"));

  // Starts at Zeta and moves one level down per round, so the loop finds no templates on Zeta to
  // L3 and leaves `level` on L4 for the checks after it.
  const json* level = &out["subcategory"][0];
  for (int depth = 1; depth < 5; ++depth) {
    ASSERT_EQ((*level)["subcategory"].size(), 1u) << depth;
    EXPECT_TRUE((*level)["templates"].empty());
    level = &(*level)["subcategory"][0];
    EXPECT_EQ((*level)["category"], Core::base64::encode("L" + std::to_string(depth)));
  }
  EXPECT_TRUE((*level)["subcategory"].empty());
  EXPECT_EQ((*level)["templates"].dump(), R"([{"image":"i","title":"ZGVlcA==","url":"u3"}])");
}

TEST(KindJson, FixedTable) {
  // Only a string that matches a name exactly counts: a trailing space is not trimmed, and a name
  // inside an array or used as a key is not picked out.
  const struct {
    json value;
    DocumentTypes expected;
  } cases[] = {
      {nullptr, DocumentTypes::All},
      {"All", DocumentTypes::All},
      {"Documents", DocumentTypes::Documents},
      {"Spreadsheet", DocumentTypes::Spreadsheet},
      {"Presentation", DocumentTypes::Presentation},
      // Case counts, numbers are not names, and unknown texts give All.
      {"spreadsheet", DocumentTypes::All},
      {"Documents ", DocumentTypes::All},
      {2, DocumentTypes::All},
      {4, DocumentTypes::All},
      {json::array({"Documents"}), DocumentTypes::All},
      {json::object({{"Documents", 1}}), DocumentTypes::All},
      {"", DocumentTypes::All},
  };
  for (const auto& c : cases) {
    // Starts from a value other than All, so a hook that merely left its target alone on unknown
    // input would fail the rows that expect All.
    DocumentTypes types = DocumentTypes::Presentation;
    from_json(c.value, types);
    EXPECT_EQ(types, c.expected) << c.value.dump();
    // The library's own conversion picks the same hook.
    EXPECT_EQ(c.value.get<DocumentTypes>(), c.expected) << c.value.dump();
  }
  // Shows that the row with 4 above holds the very number of Presentation and still has to give
  // All.
  EXPECT_EQ(static_cast<int>(DocumentTypes::Presentation), 4);
}

TEST(FilterJson, ReadsSearchTypesOnlyFromAnObject) {
  // A member that is present but unknown or null resets the kind to All, whereas a missing member
  // leaves the filter untouched. The key's case matters too: "Search_types" counts as another
  // member.
  const struct {
    json value;
    DocumentTypes expected;
  } cases[] = {
      {{{"search_types", "Spreadsheet"}}, DocumentTypes::Spreadsheet},
      {{{"search_types", "Presentation"}, {"other", 1}}, DocumentTypes::Presentation},
      {{{"search_types", "nonsense"}}, DocumentTypes::All},
      {{{"search_types", nullptr}}, DocumentTypes::All},
      // Left as it was: no member, another member, not an object.
      {json::object(), DocumentTypes::Documents},
      {{{"Search_types", "Spreadsheet"}}, DocumentTypes::Documents},
      {"Spreadsheet", DocumentTypes::Documents},
      {json::array({"search_types", "Spreadsheet"}), DocumentTypes::Documents},
      {nullptr, DocumentTypes::Documents},
  };
  for (const auto& c : cases) {
    SearchFilter filter;
    // None of the rows that set the kind expects Documents, so finding it afterwards proves that
    // the filter was not written. The filter is new in each round, so no row sees the result of
    // the one before.
    filter.searchTypes = DocumentTypes::Documents;
    from_json(c.value, filter);
    EXPECT_EQ(filter.searchTypes, c.expected) << c.value.dump();
  }
}

}  // namespace
}  // namespace Vetra::Test
