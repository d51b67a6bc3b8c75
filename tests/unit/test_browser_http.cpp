// The HTTP client's pure parts: URL parsing and its limits, the request
// text, response parsing, header fields and validators, the receive
// buffer's growth and cap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "http.h"

namespace {

// The view borrows the string's memory. A temporary argument lives until the end of the full
// expression, so the result may be passed straight to a call but not stored.
std::span<const uint8_t> bytes(const std::string& s) {
    return {(const uint8_t*)s.data(), s.size()};
}

// Gives either the request text or the marker "(refused)", which no request can equal, so one
// string comparison covers both outcomes. The path in parts points into url, which stays alive for
// the whole function.
std::string request_for(const std::string& url) {
    http_url parts;
    if (!http_parse_url(url.c_str(), &parts))
        return "(refused)";
    char text[1024];
    size_t n = http_request_text(parts, text, sizeof(text));
    // The clamp keeps the copy inside the buffer should the returned length be larger than what
    // fits.
    return std::string(text, std::min(n, sizeof(text) - 1));
}

TEST(BrowserHttp, UrlsBecomeRequestTexts) {
    // The Host line carries the port even when the URL has none, and then it is 80. A scheme other
    // than http, or none at all, is refused.
    struct Case {
        std::string url, request;
    } cases[] = {
        {"http://master.example/serverlist.json",
         "GET /serverlist.json HTTP/1.0\r\nHost: master.example:80\r\n\r\n"},
        {"http://127.0.0.1:8080/quarrytide/version/",
         "GET /quarrytide/version/ HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n"},
        // Nothing after the host: an empty path.
        {"http://127.0.0.1", "GET  HTTP/1.0\r\nHost: 127.0.0.1:80\r\n\r\n"},
        {"http://127.0.0.1:81", "GET  HTTP/1.0\r\nHost: 127.0.0.1:81\r\n\r\n"},
        {"https://127.0.0.1/serverlist.json", "(refused)"},
        {"127.0.0.1/serverlist.json", "(refused)"},
        {"", "(refused)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request_for(c.url), c.request) << c.url;
}

TEST(BrowserHttp, HostAndPortLimits) {
    http_url parts;
    std::string host255(255, 'h'), host256(256, 'h');
    // The URL is a temporary that is gone after this statement, which leaves the path in parts
    // dangling; only the host may be read afterwards.
    EXPECT_TRUE(http_parse_url(("http://" + host255 + "/x").c_str(), &parts));
    EXPECT_EQ(strlen(parts.host), 255u);
    EXPECT_FALSE(http_parse_url(("http://" + host256 + "/x").c_str(), &parts));
    // The port is bounded by its length as text: fifteen digits are accepted, sixteen are refused.
    EXPECT_TRUE(http_parse_url(("http://h:" + std::string(15, '1') + "/x").c_str(), &parts));
    EXPECT_FALSE(http_parse_url(("http://h:" + std::string(16, '1') + "/x").c_str(), &parts));
    // A request text longer than the inline buffer is still whole (the
    // path points into the URL, which must outlive it).
    std::string long_url = "http://" + host255 + ":123/" + std::string(300, 'p');
    ASSERT_TRUE(http_parse_url(long_url.c_str(), &parts));
    char big[1024];
    size_t n = http_request_text(parts, big, sizeof(big));
    // The full text is 585 bytes: 305 for the method and path, 11 for the version and line end,
    // 265 for the Host field with its port, and 4 for the closing line ends. Finding those 4 at
    // the very end shows that nothing was cut off.
    EXPECT_GT(n, 256u);
    EXPECT_EQ(std::string(big, n).substr(n - 4), "\r\n\r\n");
}

TEST(BrowserHttp, ResponseParsing) {
    // A valid response needs a blank line ending the header and a status line with a numeric code
    // between two spaces. A refused row's code and body are placeholders that are not compared.
    struct Case {
        std::string response;
        bool ok;
        int code;
        std::string body;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nv0.1.3", true, 200, "v0.1.3"},
        {"HTTP/1.0 200 OK\r\n\r\n", true, 200, ""},
        {"HTTP/1.1 404 Not Found\r\n\r\nmissing", true, 404, "missing"},
        {"HTTP/1.0 301 Moved\r\nLocation: x\r\n\r\n", true, 301, ""},
        // The body may hold its own blank lines; only the first ends the header.
        {"HTTP/1.0 200 OK\r\n\r\na\r\n\r\nb", true, 200, "a\r\n\r\nb"},
        {"HTTP/1.0 200 OK\r\n", false, 0, ""},             // no header end
        {"HTTP/1.0 200 OK\r\nX: y\r\n", false, 0, ""},     // no header end
        {"HTTP/1.0 200\r\n\r\n", false, 0, ""},            // one space only
        {"HTTP/1.0200OK\r\n\r\n", false, 0, ""},           // no spaces
        {"HTTP/1.0  OK\r\n\r\n", false, 0, ""},            // no code
        {"HTTP/1.0 2x0 OK\r\n\r\n", false, 0, ""},         // not a number
        {"", false, 0, ""},
        {"\r\n\r\n", false, 0, ""},
    };
    for (const auto& c : cases) {
        http_response r = {};
        bool ok = http_parse_response(bytes(c.response), &r);
        EXPECT_EQ(ok, c.ok) << c.response;
        if (ok) {
            EXPECT_EQ(r.status_code, c.code) << c.response;
            // The offset counts from the start of the whole response. For "HTTP/1.0 200 OK" and
            // its blank line it is 19, equal to the size, and substr then gives an empty body; an
            // offset beyond the size would throw.
            EXPECT_EQ(c.response.substr(r.body_offset), c.body) << c.response;
        }
    }
}

// A request record fed by hand, as the receive loop feeds it.
struct fed_request {
    // Owns the receive buffer, and the destructor frees whichever pointer the record holds by
    // then. Use it in place or by reference, since a copy would free the same buffer twice.
    http_request r = {};
    fed_request() {
        // No connection stands behind this record; the tests supply the bytes themselves.
        r.socket = -1;
        r.receive = (char*)malloc(HTTP_RECEIVE_INITIAL);
        // The capacity has to state the real size of the allocation, because appending relies on
        // it to decide when to grow.
        r.receive_capacity = HTTP_RECEIVE_INITIAL;
    }
    ~fed_request() { free(r.receive); }
};

TEST(BrowserHttp, StatusFromTheResponseAndTheTerminatingByte) {
    // Codes 200 to 299 complete and 300 already fails, as does a response whose header never ends.
    struct Case {
        std::string response;
        int status;
        size_t size;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n[]", HTTP_COMPLETED, 2},
        {"HTTP/1.0 200 OK\r\n\r\n", HTTP_COMPLETED, 0},
        {"HTTP/1.0 299 Odd\r\n\r\nx", HTTP_COMPLETED, 1},
        {"HTTP/1.0 300 Multiple\r\n\r\nx", HTTP_FAILED, 1},
        {"HTTP/1.0 404 Not Found\r\n\r\n", HTTP_FAILED, 0},
        {"HTTP/1.0 200 OK\r\nno end", HTTP_FAILED, 0},
    };
    for (const auto& c : cases) {
        fed_request f;
        // Split over many small reads, as a slow server sends it.
        for (size_t i = 0; i < c.response.size(); i += 3)
            ASSERT_TRUE(http_request_append(&f.r, c.response.data() + i, std::min<size_t>(3, c.response.size() - i)));
        // Finishing comes after the last append, as it judges the collected bytes and sets the
        // status and the response fields read below.
        http_request_finish(&f.r);
        EXPECT_EQ(f.r.status, c.status) << c.response;
        if (c.status == HTTP_COMPLETED) {
            EXPECT_EQ(f.r.response_size, c.size);
            // The byte after the body must be zero, even for an empty body, so the data can be
            // read as a C string. It is not counted in response_size.
            EXPECT_EQ(f.r.response_data[f.r.response_size], 0);
        }
    }
}

// A refresh names the list it holds; only then does "not modified" complete.
TEST(BrowserHttp, ConditionalRequestsAndNotModified) {
    http_url parts;
    ASSERT_TRUE(http_parse_url("http://127.0.0.1:32886/serverlist.json", &parts));
    char text[256];
    // The validator is sent exactly as given, quotes included. Calls that leave this argument out
    // produce no If-None-Match line.
    size_t n = http_request_text(parts, text, sizeof(text), "\"00ff00ff00ff00ff\"");
    EXPECT_EQ(std::string(text, n),
              "GET /serverlist.json HTTP/1.0\r\nHost: 127.0.0.1:32886\r\nIf-None-Match: \"00ff00ff00ff00ff\"\r\n\r\n");

    struct Case {
        int conditional;
        std::string response;
        int status;
    } cases[] = {
        {1, "HTTP/1.0 304 Not Modified\r\nETag: \"a\"\r\n\r\n", HTTP_COMPLETED},
        {0, "HTTP/1.0 304 Not Modified\r\nETag: \"a\"\r\n\r\n", HTTP_FAILED},  // never asked for
        {1, "HTTP/1.0 200 OK\r\nETag: \"b\"\r\n\r\n[]", HTTP_COMPLETED},
        {1, "HTTP/1.0 302 Found\r\n\r\n", HTTP_FAILED},
    };
    for (const auto& c : cases) {
        fed_request f;
        // Set by hand because no request text is built for this record; it decides whether a 304
        // counts as success.
        f.r.conditional = c.conditional;
        ASSERT_TRUE(http_request_append(&f.r, c.response.data(), c.response.size()));
        http_request_finish(&f.r);
        EXPECT_EQ(f.r.status, c.status) << c.response;
        char etag[HTTP_ETAG_MAX + 1];
        // Header fields are available only from a completed response. The second row does carry an
        // ETag, yet the lookup must fail because its 304 was not asked for.
        EXPECT_EQ(http_response_header(&f.r, "etag", etag, sizeof(etag)), c.status == HTTP_COMPLETED) << c.response;
    }
}

TEST(BrowserHttp, HeaderFieldsAndValidators) {
    const std::string head =
        "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nETAG:   \"abc\" \t\r\nX-Empty:\r\nCache-Control: "
        "max-age=5\r\n\r\n";
    // Names match without regard to case but only as a whole, so "Content" does not find
    // Content-Type, and the status line is not a field. Blanks and tabs around a value are
    // dropped, and an empty value still counts as found.
    struct Case {
        const char* name;
        bool found;
        std::string value;
    } cases[] = {
        {"ETag", true, "\"abc\""},  {"etag", true, "\"abc\""},         {"cache-control", true, "max-age=5"},
        {"X-Empty", true, ""},      {"Content", false, ""},            {"HTTP/1.0 200 OK", false, ""},
        {"Missing", false, ""},
    };
    for (const auto& c : cases) {
        std::string_view value;
        EXPECT_EQ(http_find_header(bytes(head), c.name, &value), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(std::string(value), c.value) << c.name;
        }
    }
    std::string_view value;
    // Input that stops before any header line, or holds nothing, must simply report the field as
    // missing.
    EXPECT_FALSE(http_find_header(bytes("HTTP/1.0 200 OK"), "ETag", &value));
    EXPECT_FALSE(http_find_header(bytes(""), "ETag", &value));

    // What may be sent back in a header line of our own.
    struct Tag {
        std::string etag;
        bool ok;
    } tags[] = {
        {"\"00ff00ff00ff00ff\"", true}, {"W/\"x\"", true},        {"plain", true},
        {"", false},                    {"a b", false},            {"\"a\"\r\nX-Injected: 1", false},
        {"a\x7f", false},               {"\xc3\xa9", false},       {std::string(HTTP_ETAG_MAX, 'e'), true},
        {std::string(HTTP_ETAG_MAX + 1, 'e'), false},
    };
    // A valid tag has 1 to HTTP_ETAG_MAX characters, all visible ASCII. Spaces, the delete
    // character and bytes above it are refused, and so are line ends, which would start a second
    // header line in the request.
    for (const auto& t : tags)
        EXPECT_EQ(http_valid_etag(t.etag), t.ok) << t.etag;
}

TEST(BrowserHttp, BufferGrowsByDoublingAndStopsAtTheLimit) {
    // The arguments are the present capacity and the bytes needed. A sufficient capacity is
    // returned unchanged.
    EXPECT_EQ(http_grow_capacity(65536, 100), 65536u);
    EXPECT_EQ(http_grow_capacity(65536, 65537), 131072u);
    EXPECT_EQ(http_grow_capacity(65536, 300000), 300000u);  // doubling is not enough
    // Doubling would give HTTP_RESPONSE_MAX + 20, so the result is held to the limit. The one byte
    // above the maximum leaves room for the terminating zero.
    EXPECT_EQ(http_grow_capacity(HTTP_RESPONSE_MAX / 2 + 10, HTTP_RESPONSE_MAX), HTTP_RESPONSE_MAX + 1);
    EXPECT_EQ(http_grow_capacity(65536, HTTP_RESPONSE_MAX + 1), HTTP_RESPONSE_MAX + 1);
    // Zero means that the request for space is refused.
    EXPECT_EQ(http_grow_capacity(65536, HTTP_RESPONSE_MAX + 2), 0u);

    fed_request f;
    std::string chunk(1 << 20, 'x');
    size_t total = 0;
    bool refused = false;
    // The second condition ends the loop even if appending never refuses, so a broken limit fails
    // the test instead of filling memory.
    while (!refused && total < HTTP_RESPONSE_MAX * 2) {
        refused = !http_request_append(&f.r, chunk.data(), chunk.size());
        if (!refused)
            total += chunk.size();
    }
    EXPECT_TRUE(refused);
    // A refused chunk is not counted. The total can land exactly on the limit only while the limit
    // is a multiple of the 1 MiB chunk, so changing either one needs care here.
    EXPECT_EQ(total, HTTP_RESPONSE_MAX);
    EXPECT_LE(f.r.receive_capacity, HTTP_RESPONSE_MAX + 1);
}

TEST(BrowserHttp, RequestsThatCannotStart) {
    // A foreign scheme, an empty host and a port longer than fifteen characters each yield a null
    // request.
    for (const char* url : {"ftp://127.0.0.1/", "http://", "http://127.0.0.1:99999999999999999/x"})
        EXPECT_EQ(http_request_start(url), nullptr) << url;
    // The null from a failed start may be passed on: updating it reports failure, and freeing it
    // must merely return.
    EXPECT_EQ(http_request_update(nullptr), HTTP_FAILED);
    http_request_free(nullptr);
}

}  // namespace
