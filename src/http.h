#pragma once
// A minimal non-blocking HTTP/1.0 client for the two small documents the
// server browser needs (the master list and the newest version number).
// Polled once per frame from the main thread; a frame never waits for it.
// A request may carry a validator (If-None-Match); its 304 answer then
// completes the request with an empty body.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

enum { HTTP_PENDING = 0, HTTP_COMPLETED = 1, HTTP_FAILED = 2 };

// Limits of a URL's parts and of a whole response.
constexpr size_t HTTP_HOST_MAX = 255;
constexpr size_t HTTP_PORT_MAX = 15;
constexpr size_t HTTP_RECEIVE_INITIAL = 65536;
constexpr size_t HTTP_RESPONSE_MAX = 16u << 20;
// The longest validator kept and sent back.
constexpr size_t HTTP_ETAG_MAX = 127;
// A connect that has not completed by then is given up.
constexpr float HTTP_CONNECT_TIMEOUT = 10.0f;

struct http_url {
    char host[HTTP_HOST_MAX + 1];
    char port[HTTP_PORT_MAX + 1];
    const char* path;  // into the parsed text; may be empty
};

// One request, owned by its caller from http_request_start to http_request_free.
struct http_request {
    int status;       // HTTP_PENDING, HTTP_COMPLETED, HTTP_FAILED
    int status_code;  // from the status line
    size_t response_size;
    char* response_data;  // into `receive`, followed by a 0 byte
    int socket;
    int connect_pending;
    int request_sent;
    int conditional;       // sent If-None-Match: a 304 completes it
    size_t header_size;    // of the response, once completed
    float connect_started;  // window_clock when connect was called
    char request_inline[256];
    char* request_heap;  // the request text when it does not fit inline
    size_t request_length;
    char* receive;
    size_t receive_size;
    size_t receive_capacity;
};

// What the response parser found: the status code and where the body starts.
struct http_response {
    int status_code;
    size_t body_offset;
};

// Splits "http://host[:port][/path]"; false for another scheme, a host of
// 256 characters or more, or a port of more than 15.
bool http_parse_url(const char* url, http_url* out);
// "GET <path> HTTP/1.0\r\nHost: <host>:<port>\r\n\r\n" into out (size bytes),
// with an "If-None-Match: <etag>" line before the end when one is given;
// returns the length it needs, like snprintf.
size_t http_request_text(const http_url& url, char* out, size_t size, const char* if_none_match = nullptr);
// A validator that may be sent back: 1 to HTTP_ETAG_MAX printable ASCII
// characters (no control byte, so it cannot end the header line).
bool http_valid_etag(std::string_view etag);
// The value of the first header field `name` (any case) in a response's
// header block, without the blanks around it; false when there is none.
bool http_find_header(std::span<const uint8_t> header, std::string_view name, std::string_view* value);
// The status line and header end of a whole response; false when the first
// "\r\n\r\n", the two spaces of the status line or the "\r\n" after the
// second are missing. Never reads outside `data`.
bool http_parse_response(std::span<const uint8_t> data, http_response* out);
// Capacity after growing `capacity` to hold `needed` bytes: doubling, or
// exactly `needed` when doubling is not enough; 0 past HTTP_RESPONSE_MAX.
size_t http_grow_capacity(size_t capacity, size_t needed);

// A new request with the connect under way, or null (bad URL, name not
// resolved, no socket, connect refused at once). A valid `if_none_match`
// makes it conditional; an invalid one is not sent.
http_request* http_request_start(const char* url, const char* if_none_match = nullptr);
// A completed request's header field (see http_find_header), copied and
// terminated into out (size bytes); false when absent or too long.
bool http_response_header(const http_request* request, const char* name, char* out, size_t size);
// Advances without blocking; returns the status.
int http_request_update(http_request* request);
// Closes the socket and frees the request; null is allowed.
void http_request_free(http_request* request);
// Appends received bytes (growing the buffer); false when the response
// would pass HTTP_RESPONSE_MAX. Exposed for the tests.
bool http_request_append(http_request* request, const void* data, size_t size);
// Parses what was received once the server closed the connection and sets
// the status; exposed for the tests.
void http_request_finish(http_request* request);
