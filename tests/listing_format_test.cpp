// The kind of a file name, as the plug-in selects templates and vetra-host
// judges them: the last four characters with their ASCII letters
// lower-cased, lock files of open documents excluded.
#include "vetra/listing_format.h"

#include <gtest/gtest.h>

#include <string_view>

namespace Vetra::Test {
namespace {

using Listing::Kind;

TEST(ListingFormat, KindOfANameIsJudgedByItsEndingInAnyCase) {
  struct Case {
    std::string_view name;
    const char* kind;  // the kind's filter value; null for no template
  };
  const Case cases[] = {
      {"letter.docx", "Documents"},
      {"LETTER.DOTX", "Documents"},
      {"Budget.XlSx", "Spreadsheet"},
      {"budget.xltx", "Spreadsheet"},
      {"talk.pptx", "Presentation"},
      {"talk.PotX", "Presentation"},
      {"docx", "Documents"},          // the ending alone is a name
      {"a.xlsx.docx", "Documents"},   // only the last ending counts
      {"~$letter.docx", nullptr},     // the lock file of an open document
      {"~letter.docx", "Documents"},  // one of its two marks alone is not
      {"$~letter.docx", "Documents"},
      {"ocx", nullptr},
      {"", nullptr},
      {"letter.doc", nullptr},
      {"letter.pdf", nullptr},
      {"letter.docx ", nullptr},
      {std::string_view("letter.\0ocx", 11), nullptr},
  };
  for (const Case& c : cases) {
    const Listing::KindFormat* format = Listing::kindOfName(c.name);
    if (!c.kind) {
      EXPECT_EQ(format, nullptr) << c.name;
    } else {
      ASSERT_NE(format, nullptr) << c.name;
      EXPECT_STREQ(format->filter, c.kind) << c.name;
    }
  }
  static_assert(Listing::kindOfName("A.PPTX")->kind == Kind::Presentation);
}

}  // namespace
}  // namespace Vetra::Test
