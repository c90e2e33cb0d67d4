/*
 * Pins two product names and checks that toolName replaces one word in three casings, but not a
 * longer word that starts with it.
 */
#include "foundation/Product.h"

#include <gtest/gtest.h>

using namespace tarvo;

TEST(ProductNames, ToolName)
{
    EXPECT_EQ(Product::name, "Kestrix");
    EXPECT_EQ(Product::cli, "kestrix");
    for (const char* t : {"tarvo", "TARVO", "Tarvo"}) EXPECT_EQ(Product::toolName(t), "Kestrix");
    EXPECT_EQ(Product::toolName("ffmpeg"), "ffmpeg");
    EXPECT_EQ(Product::toolName("tarvo2"), "tarvo2");
}
