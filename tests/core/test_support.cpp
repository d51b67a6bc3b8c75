/*
 * Checks that a list of one-byte elements grows its storage by 64 bytes at a time: adds 1 to 64
 * share one allocation, the 65th makes it 128.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "buffer.h"
#include "list.h"
#include "rand.h"

TEST(List, GrowsInStepsOf64) {
    list l;
    list_init(&l, 1);
    EXPECT_TRUE(list_is_ready(&l));
    list_add(&l, nullptr);
    EXPECT_EQ(l.capacity_bytes, 64);
    unsigned char* first = l.data;
    for (int i = 1; i < 64; i++)
        list_add(&l, nullptr);
    EXPECT_EQ(l.capacity_bytes, 64);
    EXPECT_EQ(l.data, first) << "adds 2 to 64 must not reallocate";
    list_add(&l, nullptr);
    EXPECT_EQ(l.capacity_bytes, 128);
    list_free(&l);
}
