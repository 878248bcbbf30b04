// Category paths and the tree of TemplateUnitList nodes they make, in the
// reference tree that the listing's text is held against.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/reference_tree.h"

namespace Vetra::Test {
namespace {

// The names of a node's children, in order.
std::vector<std::string> childNames(const TemplateUnitList& list) {
  std::vector<std::string> names;
  for (const auto& child : list.subcategory) names.push_back(child->category);
  return names;
}

// The tree's shape: "name(child,child)" for every node below `list`.
std::string shape(const TemplateUnitList& list) {
  std::string out;
  for (const auto& child : list.subcategory) {
    if (!out.empty()) out += ',';
    out += "'" + child->category + "'";
    if (!child->subcategory.empty()) out += "(" + shape(*child) + ")";
  }
  return out;
}

TEST(CategoryTree, SplitsAtEverySlashKeepingEmptySegments) {
  const struct {
    const char* path;
    const char* shape;
  } cases[] = {
      {"Letters", "'Letters'"},
      {"Letters/Business", "'Letters'('Business')"},
      {"", "''"},
      {"a//b", "'a'(''('b'))"},
      {"/a", "''('a')"},
      {"a/", "'a'('')"},
      {"/", "''('')"},
  };
  for (const auto& c : cases) {
    TemplateUnitList root;
    root.createFromPath(c.path);
    EXPECT_EQ(shape(root), c.shape) << '"' << c.path << '"';
    TemplateUnitList* found = root.getCategoryFromPath(c.path);
    ASSERT_NE(found, nullptr) << '"' << c.path << '"';
    EXPECT_TRUE(found->subcategory.empty()) << '"' << c.path << '"';
    root.createFromPath(c.path);
    EXPECT_EQ(shape(root), c.shape) << "second call changed the tree for \"" << c.path << '"';
  }
}

TEST(CategoryTree, AppendsNewNodesAndKeepsExistingOnes) {
  TemplateUnitList root;
  root.createFromPath("Letters/Business");
  root.getCategoryFromPath("Letters")->templates.push_back({"t", "u", ""});
  root.createFromPath("Letters/Private");
  root.createFromPath("Forms");
  root.createFromPath("letters");
  root.createFromPath("Letters/Business");
  EXPECT_EQ(shape(root), "'Letters'('Business','Private'),'Forms','letters'");
  EXPECT_EQ(root.getCategoryFromPath("Letters")->templates.size(), 1u);
  EXPECT_TRUE(root.templates.empty());

  EXPECT_EQ(root.getCategoryFromPath("Letters/Private/Old"), nullptr);
  EXPECT_EQ(root.getCategoryFromPath("Letters/business"), nullptr);
  EXPECT_EQ(root.getCategoryFromPath("Letters/Business")->category, "Business");
  EXPECT_EQ(root.getSubcategory("Forms"), root.subcategory[1]);
  EXPECT_EQ(root.getSubcategory("Form"), nullptr);
  EXPECT_EQ(TemplateUnitList().getCategoryFromPath(""), nullptr);
  EXPECT_EQ(TemplateUnitList().getSubcategory(""), nullptr);
}

// Children added by other code than createFromPath, duplicates among them:
// the first one in order wins, with few children and with many.
TEST(CategoryTree, FirstOfDuplicateNamesWins) {
  for (const int siblings : {2, 5000}) {
    TemplateUnitList root;
    for (int i = 0; i < siblings; ++i) {
      auto child = std::make_shared<TemplateUnitList>();
      child->category = i % 2 == 0 ? "Letters" : "n" + std::to_string(i);
      root.subcategory.push_back(child);
    }
    EXPECT_EQ(root.getSubcategory("Letters"), root.subcategory[0]) << siblings;
    root.createFromPath("Letters/x");
    EXPECT_EQ(root.subcategory.size(), static_cast<size_t>(siblings)) << siblings;
    EXPECT_EQ(childNames(*root.subcategory[0]), std::vector<std::string>{"x"}) << siblings;
    EXPECT_EQ(root.getCategoryFromPath("Letters/x"), root.subcategory[0]->subcategory[0].get());
  }
}

// With many siblings the tree keeps the order in which children were
// appended, finds children appended directly, and stays right after
// children were removed.
TEST(CategoryTree, ManySiblingsKeepOrderAndFollowDirectChanges) {
  TemplateUnitList root;
  const int count = 2000;
  for (int i = count; i > 0; --i) root.createFromPath("c" + std::to_string(i) + "/leaf");
  ASSERT_EQ(root.subcategory.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(root.subcategory[i]->category, "c" + std::to_string(count - i));
  EXPECT_EQ(root.getCategoryFromPath("c1/leaf"), root.subcategory.back()->subcategory[0].get());

  auto direct = std::make_shared<TemplateUnitList>();
  direct->category = "direct";
  root.subcategory.push_back(direct);
  EXPECT_EQ(root.getSubcategory("direct"), direct);
  root.createFromPath("direct");
  EXPECT_EQ(root.subcategory.size(), static_cast<size_t>(count + 1));

  root.subcategory.erase(root.subcategory.begin(), root.subcategory.begin() + 10);
  EXPECT_EQ(root.getSubcategory("c" + std::to_string(count)), nullptr);
  EXPECT_EQ(root.getSubcategory("c" + std::to_string(count - 10)), root.subcategory[0]);
  EXPECT_EQ(root.getSubcategory("direct"), direct);

  // A copy of the tree's root finds its own (shared) children.
  TemplateUnitList copy = root;
  EXPECT_EQ(copy.getSubcategory("c5"), root.getSubcategory("c5"));
}

}  // namespace
}  // namespace Vetra::Test
