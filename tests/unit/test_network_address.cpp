// "zorv://" addresses: host and port, the numeric form, and what fails.
#include <string>

#include "network_test_support.h"

namespace {

// A bare number is an IPv4 address with its lowest byte first: 16777343 is 0x0100007F, so the
// bytes 7F 00 00 01 read 127.0.0.1. Leaving out the port gives 32887, while a colon with nothing
// after it gives 0. A port too large for 32 bits ends at 4294967295 instead of wrapping.
TEST(NetworkAddress, HostAndPort) {
    struct {
        const char* text;
        const char* host;
        unsigned int port;
    } cases[] = {
        {"zorv://16777343", "127.0.0.1", 32887},
        {"zorv://16777343:1234", "127.0.0.1", 1234},
        {"zorv://127.0.0.1", "127.0.0.1", 32887},
        {"zorv://127.0.0.1:32890", "127.0.0.1", 32890},
        {"-zorv://127.0.0.1:32887", "127.0.0.1", 32887},
        {"join zorv://16777343:7/", "127.0.0.1", 7},
        {"zorv://4294967295", "255.255.255.255", 32887},
        {"zorv://0", "0.0.0.0", 32887},
        // The dot test looks at the port part too: then the text before ':' is a name.
        {"zorv://16777343:1.5", "16777343", 1},
        {"zorv://127.0.0.1:", "127.0.0.1", 0},
        {"zorv://a.very.long.host.name.that.goes.on:5", "a.very.long.host.name.that.goes", 5},
        {"zorv://127.0.0.1:99999999999", "127.0.0.1", 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The 32 bytes hold 31 characters and the terminator, which is why the long name in the
        // table ends at "goes". The preset text matches no row, so a parse that returns 1 without
        // writing the host still fails.
        char host[32] = "unchanged";
        unsigned int port = 1;
        ASSERT_EQ(network_parse_address(c.text, host, &port), 1);
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

TEST(NetworkAddress, WithoutTheSchemeFailsSilently) {
    network_init();
    // The scheme must match in full and in lower case; one slash or a missing first letter is
    // enough to fail.
    for (const char* text : {"127.0.0.1:32887", "orv://127.0.0.1:32887", "zorv:/127.0.0.1", "", "ZORV://1"}) {
        SCOPED_TRACE(text);
        char host[32];
        unsigned int port;
        EXPECT_EQ(network_parse_address(text, host, &port), 0);
        std::string log = nt_stderr_of([&] { EXPECT_EQ(network_connect(text), 0); });
        EXPECT_EQ(log, "") << "no log line";
    }
    // Null text has to be turned down before either output pointer is written, since both are null
    // here too.
    EXPECT_EQ(network_parse_address(nullptr, nullptr, nullptr), 0);
}

TEST(NetworkAddress, PortOutOfRangeIsRefused) {
    network_init();
    // 70000 gets through parsing, so the refusal comes from the connect step, after it has logged
    // the target.
    std::string log = nt_stderr_of([] { EXPECT_EQ(network_connect("zorv://127.0.0.1:70000"), 0); });
    EXPECT_NE(log.find("Connecting to 127.0.0.1 at port 70000"), std::string::npos) << log;
    EXPECT_NE(log.find("Port 70000 is out of range"), std::string::npos) << log;
    EXPECT_EQ(network_connection.connected, 0);
}

// What the command line and a clicked link may hand over: the two forms
// of the command line, a bounded host, a port in range, nothing after.
TEST(NetworkAddress, AddressesFromOutsideAreCheckedWhole) {
    // This check is stricter than network_parse_address, which cuts an overlong host and takes an
    // empty port as 0; both are refused here.
    struct {
        const char* text;
        int ok;
    } cases[] = {
        {"zorv://127.0.0.1:32887", 1},
        {"zorv://127.0.0.1:32887/", 1},
        {"-zorv://127.0.0.1:1", 1},
        {"zorv://16777343", 1},
        {"zorv://game-server.example.org:65535", 1},
        {"zorv://a.very.long.host.name.that:5", 1},
        {"zorv://a.very.long.host.name.that.goes.on:5", 0},
        {"zorv://127.0.0.1:0", 0},
        {"zorv://127.0.0.1:65536", 0},
        {"zorv://127.0.0.1:999999", 0},
        {"zorv://127.0.0.1:", 0},
        {"zorv://127.0.0.1:80:81", 0},
        {"zorv://127.0.0.1:32887/x", 0},
        {"zorv://127.0.0.1:32887//", 0},
        {"zorv://127.0.0.1:32887?join", 0},
        {"zorv://127.0.0.1 :32887", 0},
        {"zorv://user@127.0.0.1:32887", 0},
        {"zorv://127.0.0.1:32887\n", 0},
        {"zorv://", 0},
        {"zorv://:32887", 0},
        {"127.0.0.1:32887", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(network_address_well_formed(c.text), c.ok);
    }
    EXPECT_EQ(network_address_well_formed(nullptr), 0);
}

}  // namespace
