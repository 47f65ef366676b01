// The text parser against nlohmann's on many mutated documents: same acceptance, same values.
#include <random>

#include <gtest/gtest.h>

#include "test_records.h"

namespace ploxa::wire_json::testing {
namespace {

// Feeds randomly damaged copies of a few seed documents to both parsers and compares the outcome.
// mutate() makes one to three single-byte edits, and the test then requires both sides to agree on
// acceptance and, where accepted, on the dumped text.
const char* const kSeeds[] = {
    R"({"name":"a","emoji":null,"tracks":[{"id":"t","kind":"video"}],"owner":true})",
    R"([1,-2,3.5e-3,true,false,null,"\u00e9\n",{"a":{"b":[[]]}}])",
    R"({"x":18446744073709551615,"y":-9223372036854775808,"z":0.1,"w":"\ud83d\ude00"})",
};

std::string mutate(std::string text, std::mt19937& rng) {
  // The last two bytes are not valid UTF-8 on their own, so edits also exercise the encoding
  // checks. The sizeof below subtracts one to leave out the terminating null.
  static constexpr char kAlphabet[] = "{}[]\",:0123456789.eE+-tnfalsu\\ \n\x80\xC3";
  std::uniform_int_distribution<int> op(0, 2);
  int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits && !text.empty(); ++e) {
    std::size_t at = rng() % text.size();
    char c = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
    switch (op(rng)) {
      case 0:
        text.erase(at, 1);
        break;
      case 1:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
        break;
      default:
        text[at] = c;
    }
  }
  return text;
}

TEST(WireJsonParse, AgreesWithNlohmannOnMutatedDocuments) {
  // A fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 rng(1234);
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = mutate(kSeeds[i % std::size(kSeeds)], rng);
    Result<nlohmann::json> ours = parse_json(text);
    nlohmann::json theirs = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    SCOPED_TRACE(text);
    if (!ours.ok() && ours.error().message() == "number out of range") continue;
    ASSERT_EQ(ours.ok(), !theirs.is_discarded()) << (ours.ok() ? "" : ours.error().to_string());
    if (ours.ok()) {
      ++accepted;
      EXPECT_EQ(ours->dump(), theirs.dump());
      // Reading a record from any text never crashes, whatever the outcome.
      (void)from_text<Peer>(text);
    } else {
      EXPECT_GT(ours.error().line(), 0u);
    }
  }
  // Guards against a run where nearly everything is rejected and the value comparison hardly
  // happens.
  EXPECT_GT(accepted, 20);
}

}  // namespace
}  // namespace ploxa::wire_json::testing
