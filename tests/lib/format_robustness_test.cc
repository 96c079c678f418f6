// Catalogue texts and lines come from files: random formats and lines must never crash the
// checked formatter, the suite's formatter or the line parser (the sanitizers watch).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lib/msg_format.h"
#include "lib/msgcat_line.h"
#include "lib/text_format.h"

namespace {

std::string random_text(std::mt19937& rng, const std::string& alphabet, std::size_t max_len) {
  std::uniform_int_distribution<std::size_t> len(0, max_len), pick(0, alphabet.size() - 1);
  std::string s(len(rng), ' ');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

TEST(FormatRobustness, RandomFormatsNeverCrash) {
  std::mt19937 rng(12345);
  const std::string alphabet = "%%%%%-+ #0123456789.*lhqLjztdiuoxXcsfeEgGpn$ab\\\"|";
  for (int i = 0; i < 20000; ++i) {
    std::string f = random_text(rng, alphabet, 24);
    std::string a = msg_format(f, 42, "text", 2.5, -7, 'c');
    std::string b = msg_format(f);
    EXPECT_LE(a.size(), 64 * 1024u) << f;
    (void)b;
  }
}

TEST(FormatRobustness, SuiteFormatterOnGivenArguments) {
  // the suite's own formatter trusts its caller: only formats whose conversions take ints
  std::mt19937 rng(777);
  const std::string alphabet = "%-+0123456789.ldiuoxXc abq";
  for (int i = 0; i < 20000; ++i) {
    std::string f = random_text(rng, alphabet, 16);
    char out[256];
    // at most eight conversions in 16 characters: eight int arguments always suffice
    text_format(out, sizeof out, f.c_str(), 1, -2, 3, 4, 5, 6, 7, 8);
    EXPECT_LT(std::char_traits<char>::length(out), sizeof out);
  }
}

TEST(FormatRobustness, RandomCatalogueLines) {
  std::mt19937 rng(99);
  const std::string alphabet = "K1 |\"\\tnab#*";
  std::string key, text;
  for (int i = 0; i < 20000; ++i) {
    std::string line = random_text(rng, alphabet, 40);
    if (msgcat_parse_line(line, &key, &text)) {
      EXPECT_FALSE(key.empty()) << line;
      EXPECT_EQ(key.find_first_of(" |"), std::string::npos) << line;
    }
  }
}

}  // namespace
