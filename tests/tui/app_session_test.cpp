// The session on its own: quitting, and the pick-only run's choice that ends it.
#include "tui/app_session.hpp"

#include <gtest/gtest.h>

namespace kesa::tui {
namespace {

TEST(AppSession, AChoiceEndsTheRunAndIsHandedOverOnce) {
  AppSession picking(false, true);
  EXPECT_FALSE(picking.colour());
  EXPECT_TRUE(picking.pick_only());
  EXPECT_FALSE(picking.quitting());
  picking.choose("/logs/app.jsonl");
  EXPECT_TRUE(picking.quitting());
  EXPECT_EQ(picking.take_chosen(), std::filesystem::path("/logs/app.jsonl"));
  EXPECT_EQ(picking.take_chosen(), std::nullopt);

  AppSession viewing(true, false);
  viewing.quit();
  EXPECT_TRUE(viewing.quitting());
  EXPECT_EQ(viewing.chosen(), std::nullopt) << "quitting chooses nothing";
}

}  // namespace
}  // namespace kesa::tui
