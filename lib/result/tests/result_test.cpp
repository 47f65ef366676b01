/*
 * Checks that a Result carries either a value or an error, and that both can be moved out. Two
 * small parsers produce the results for a table of inputs, one returning an int and the other
 * passing on the first one's error without a value. The remaining cases use move-only values and a
 * type that is both value and error.
 */
#include "ploxa/result/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace ploxa::result {
namespace {

struct ParseError {
  std::string message;
};

Result<int, ParseError> digit(char c) {
  if (c < '0' || c > '9') return ParseError{std::string("not a digit: ") + c};
  return c - '0';
}

Result<void, ParseError> check(char c) {
  // `d` lives only for this if, so its error is moved out; falling through yields success.
  if (Result<int, ParseError> d = digit(c); !d) return std::move(d).error();
  return {};
}

// An error type the value converts from: only `fail` says which one is meant.
static_assert(!std::is_constructible_v<Result<std::string, std::string>, Failure<int>>);
static_assert(std::is_constructible_v<Result<std::string, std::string>, Failure<std::string>>);

TEST(Result, ValueOrError) {
  struct Case {
    const char* label;
    char input;
    bool ok;
    int value;
    const char* error;
  };
  const Case cases[] = {
      {"digit", '7', true, 7, ""},
      {"letter", 'x', false, 0, "not a digit: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Result<int, ParseError> r = digit(c.input);
    // Stops on a mismatch, because the branch below picks value or error by `c.ok`, not by
    // `r.ok()`.
    ASSERT_EQ(r.ok(), c.ok);
    Result<void, ParseError> checked = check(c.input);
    ASSERT_EQ(checked.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.value);
    } else {
      EXPECT_EQ(r.error().message, c.error);
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

TEST(Result, MovesOutValueAndError) {
  Result<std::unique_ptr<int>, std::string> owned = std::make_unique<int>(3);
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 3);
  Result<void, std::string> failed = fail(std::string("gone"));
  std::string error = std::move(failed).error();
  EXPECT_EQ(error, "gone");
  Result<std::string, std::string> same = fail(std::string("refused"));
  EXPECT_FALSE(same.ok());
  EXPECT_EQ(same.error(), "refused");
}

}  // namespace
}  // namespace ploxa::result
