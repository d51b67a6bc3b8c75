// Fuzzes the HTTP client's response handling: the input is what a server
// sent before closing the connection, received in pieces whose sizes the
// first byte sets. A response that parses gives a status code and a body
// inside the received bytes and terminated after them; one that does not
// fails the request; a header field read from it lies inside the header
// block and a copied one fits its buffer. The input's first line also goes
// through the URL parser, whose parts must fit their fields.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        log_threshold(LOG_LEVEL_FATAL);
        ready = true;
    }
    if (size < 1)
        return 0;
    size_t piece = 1 + data[0] % 64 * 97;
    std::span<const uint8_t> body(data + 1, size - 1);

    http_response parsed;
    if (http_parse_response(body, &parsed) && parsed.body_offset > body.size())
        abort();

    auto* r = (http_request*)calloc(1, sizeof(http_request));
    r->socket = -1;
    r->status = HTTP_PENDING;
    r->conditional = data[0] & 1;
    for (size_t at = 0; at < body.size(); at += piece)
        if (!http_request_append(r, body.data() + at, std::min(piece, body.size() - at)))
            abort();  // far below the response limit
    http_request_finish(r);
    if (r->status == HTTP_PENDING)
        abort();
    if (r->response_data) {
        if (r->response_data < r->receive || r->response_data + r->response_size != r->receive + r->receive_size ||
            r->response_data[r->response_size] != 0)
            abort();
    }
    if (r->status == HTTP_COMPLETED) {
        std::span<const uint8_t> header((const uint8_t*)r->receive, r->header_size);
        std::string_view value;
        if (http_find_header(header, "etag", &value) &&
            (value.data() < (const char*)header.data() || value.data() + value.size() > (const char*)header.data() + header.size()))
            abort();
        char etag[HTTP_ETAG_MAX + 1];
        if (http_response_header(r, "ETag", etag, sizeof(etag)) && strnlen(etag, sizeof(etag)) >= sizeof(etag))
            abort();
    }
    http_request_free(r);

    std::string line(body.begin(), body.end());
    line = line.substr(0, line.find('\n'));
    http_url url;
    if (http_parse_url(line.c_str(), &url)) {
        if (strnlen(url.host, sizeof(url.host)) >= sizeof(url.host) ||
            strnlen(url.port, sizeof(url.port)) >= sizeof(url.port))
            abort();
        char text[64];
        size_t need = http_request_text(url, text, sizeof(text));
        std::string whole(need + 1, '\0');
        if (http_request_text(url, whole.data(), whole.size()) != need)
            abort();
    }
    return 0;
}
