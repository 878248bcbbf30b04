// Helpers of the template-listing tests and benchmark: the plug-in's stored
// settings written directly (as the core library keeps them under HOME), the
// listing request, and a Base64 codec of the tests' own to check answers with.
#pragma once

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/test_support.h"
#include "tests/support/text.h"

namespace Vetra::Test {

inline std::string toBase64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) text += k <= n ? kAlphabet[group >> (18 - 6 * k) & 63] : '=';
  }
  return text;
}

inline std::string fromBase64(const std::string& text) {
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = c ? std::strchr(alphabet, c) : nullptr;
    if (!at) break;
    bits = bits << 6 | static_cast<unsigned>(at - alphabet);
    if ((count += 6) >= 8) {
      count -= 8;
      bytes += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return bytes;
}

// Stores `folder` as the templates folder, with the members of `extra`
// (other settings keys, such as "logLevel" or the picture names), for the
// user whose home folder is `home`.
inline void storeTemplatesFolder(const boost::filesystem::path& folder,
                                 nlohmann::json extra = nlohmann::json::object(),
                                 const boost::filesystem::path& home = currentHome()) {
  extra["templatesPath"] = toBase64(folder.string());
  writeFile(storedSettingsFile(home), extra.dump());
}

// Sends "get_templates" with `args`; returns the answer text.
inline std::string listTemplates(const nlohmann::json& args) {
  return request(nlohmann::json{{"method", "get_templates"}, {"args", args}}.dump());
}

}  // namespace Vetra::Test
