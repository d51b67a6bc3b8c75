#include <gtest/gtest.h>

#include <cstring>

#include "buffer.h"
#include "list.h"
#include "log.h"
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

// The --log-level names the server and the master accept: lower case only,
// and no FATAL (a program always logs its fatal errors).
TEST(Log, LevelNames) {
    const struct {
        const char* name;
        int level;
    } cases[] = {{"trace", LOG_LEVEL_TRACE}, {"debug", LOG_LEVEL_DEBUG}, {"info", LOG_LEVEL_INFO},
                 {"warn", LOG_LEVEL_WARN},   {"error", LOG_LEVEL_ERROR}, {"fatal", -1},
                 {"INFO", -1},              {"inf", -1},                {"infos", -1},
                 {"", -1},                  {nullptr, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(log_level_named(c.name), c.level) << (c.name ? c.name : "null");
}
