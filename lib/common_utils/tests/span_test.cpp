/*
 * Covers the per-thread current span: a guard makes its span current and puts the previous one
 * back when it goes.
 */
#include "ploxa/common_utils/log/span.h"

#include <gtest/gtest.h>

#include <thread>

namespace ploxa::common_utils::log {
namespace {

TEST(SpanTest, GuardEntersAndRestores) {
  EXPECT_EQ(current_span(), nullptr);
  auto outer = Span::create("client", {{"call_id", "7"}});
  {
    SpanGuard enter_outer(outer);
    // No parent is passed: create takes the span current at that moment, so it must run while
    // enter_outer is alive.
    auto inner = Span::create("join");
    EXPECT_EQ(inner->parent(), outer);
    {
      SpanGuard enter_inner(inner);
      EXPECT_EQ(current_span(), inner);
    }
    EXPECT_EQ(current_span(), outer);
  }
  EXPECT_EQ(current_span(), nullptr);
  EXPECT_EQ(outer->call_id(), "7");
}

TEST(SpanTest, CurrentSpanIsPerThread) {
  auto span = Span::create("client", {{"call_id", "1"}});
  SpanGuard guard(span);
  SpanPtr seen = span;
  // seen starts non-null, so the null below must come from the new thread.
  std::thread([&] { seen = current_span(); }).join();
  EXPECT_EQ(seen, nullptr);
}

TEST(SpanTest, OnlyNonEmptyStringCallIdCounts) {
  EXPECT_FALSE(Span::create("a", {{"call_id", ""}})->call_id());
  EXPECT_FALSE(Span::create("b", {{"call_id", "3", false}})->call_id());
}

}  // namespace
}  // namespace ploxa::common_utils::log
