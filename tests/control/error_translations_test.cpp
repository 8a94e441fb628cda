#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "base/error_text.hpp"

namespace zarnik::control {
namespace {

// The page's translation table with every run of white space made one space and none left
// after an opening bracket, so that a row reads the same however its lines were wrapped.
std::string translations() {
  std::ifstream in(ZARNIK_TRANSLATIONS);
  std::stringstream all;
  all << in.rdbuf();
  std::string flat = std::regex_replace(all.str(), std::regex(R"(\s+)"), " ");
  return std::regex_replace(flat, std::regex(R"(\[ )"), "[");
}

TEST(ErrorTranslations, EveryCodeHasItsTextAndARowOfThePage) {
  const std::string page = translations();
  ASSERT_NE(page.find("export const codes = {"), std::string::npos);
  for (int i = 0; i < static_cast<int>(base::ErrorCode::count); ++i) {
    const auto code = static_cast<base::ErrorCode>(i);
    const std::string name(base::errorName(code));
    const std::string text(base::errorTemplate(code));
    ASSERT_EQ(text.find('"'), std::string::npos) << name << " would need escaping in the page";
    if (text == "{0}") {
      // a text that comes finished, from the system or the server, goes by its wording
      EXPECT_EQ(page.find(" " + name + ": "), std::string::npos) << name;
      continue;
    }
    EXPECT_NE(page.find(std::string(" ").append(name).append(": \"").append(text).append("\",")), std::string::npos)
        << name << " is missing from the page's codes, or names another text";
    EXPECT_NE(page.find("[\"" + text + "\","), std::string::npos)
        << name << ": no row translates \"" << text << "\"";
  }
}

}  // namespace
}  // namespace zarnik::control
