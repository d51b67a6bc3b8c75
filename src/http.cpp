/*
 * Fetches a URL over plain HTTP/1.0 without stalling the caller while data travels.
 * http_request_start resolves the name, begins the connect and prepares the request text; the
 * caller then repeats http_request_update, which moves the request through connecting, sending and
 * receiving until its status is no longer pending. The response gathers in one growing buffer and
 * is parsed once the server closes the connection. Response data and headers are read from that
 * buffer, so they last until http_request_free. Parsing and sizing are separate functions that
 * need no socket.
 */
#include "http.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "log.h"
#include "window_clock.h"

bool http_parse_url(const char* url, http_url* out) {
    if (!url || strncmp(url, "http://", 7) != 0)
        return false;
    const char* host = url + 7;
    size_t host_length = strcspn(host, ":/");
    if (host_length > HTTP_HOST_MAX)
        return false;
    memcpy(out->host, host, host_length);
    out->host[host_length] = 0;
    const char* rest = host + host_length;
    if (*rest == ':') {
        size_t port_length = strcspn(rest + 1, "/");
        if (port_length > HTTP_PORT_MAX)
            return false;
        memcpy(out->port, rest + 1, port_length);
        out->port[port_length] = 0;
        rest += 1 + port_length;
    } else {
        strcpy(out->port, "80");
    }
    out->path = rest;
    return true;
}

size_t http_request_text(const http_url& url, char* out, size_t size, const char* if_none_match) {
    int n = if_none_match
                ? snprintf(out, size, "GET %s HTTP/1.0\r\nHost: %s:%s\r\nIf-None-Match: %s\r\n\r\n", url.path, url.host,
                           url.port, if_none_match)
                : snprintf(out, size, "GET %s HTTP/1.0\r\nHost: %s:%s\r\n\r\n", url.path, url.host, url.port);
    // snprintf reports the full length without the terminator even when the text was cut short;
    // http_request_start relies on this to size a larger buffer.
    return n < 0 ? 0 : (size_t)n;
}

bool http_valid_etag(std::string_view etag) {
    if (etag.empty() || etag.size() > HTTP_ETAG_MAX)
        return false;
    // Admits visible ASCII alone. A space or line break would end the value early or start another
    // header line in the request.
    for (char c : etag)
        if (c < 33 || c > 126)
            return false;
    return true;
}

// Header names ignore case. Folding just A to Z by hand keeps the result independent of the
// locale.
static bool http_same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (char)(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool http_find_header(std::span<const uint8_t> header, std::string_view name, std::string_view* value) {
    std::string_view text((const char*)header.data(), header.size());
    size_t line = text.find("\r\n");  // the status line is no field
    while (line != std::string_view::npos) {
        // Each round starts after one line break and ends at the next, so the blank line closing
        // the header is seen as an empty field and passed over. The first matching field wins, and
        // the value is a view into the caller's bytes.
        size_t start = line + 2;
        size_t end = text.find("\r\n", start);
        std::string_view field = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        size_t colon = field.find(':');
        if (colon != std::string_view::npos && http_same_name(field.substr(0, colon), name)) {
            std::string_view v = field.substr(colon + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
                v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
                v.remove_suffix(1);
            *value = v;
            return true;
        }
        line = end;
    }
    return false;
}

bool http_parse_response(std::span<const uint8_t> data, http_response* out) {
    std::string_view text((const char*)data.data(), data.size());
    size_t header_end = text.find("\r\n\r\n");
    if (header_end == std::string_view::npos)
        return false;
    // Keeps the line break of the last header line, so the search below finds an end even when the
    // status line stands alone.
    std::string_view header = text.substr(0, header_end + 2);
    size_t line_end = header.find("\r\n");
    std::string_view line = header.substr(0, line_end);
    size_t first = line.find(' ');
    size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // The code must stand between two spaces: "HTTP/1.0 200 OK" gives 200, while "HTTP/1.0 200"
    // with nothing after it is refused.
    if (second == std::string_view::npos)
        return false;
    // At most 15 characters of the code are read, and they must be digits.
    std::string_view code = line.substr(first + 1, std::min<size_t>(second - first - 1, 15));
    if (code.empty())
        return false;
    long value = 0;
    for (char c : code) {
        if (c < '0' || c > '9')
            return false;
        // The cap keeps a long run of digits within the range of int for the cast below.
        value = std::min(value * 10 + (c - '0'), 1000000000L);
    }
    out->status_code = (int)value;
    out->body_offset = header_end + 4;
    return true;
}

// Returns 0 when the limit is passed; the extra 1 is the terminator's byte. Doubling keeps
// reallocations few: from 4096, a need of 5000 gives 8192, but a need of 10000 gives exactly
// 10000.
size_t http_grow_capacity(size_t capacity, size_t needed) {
    if (needed > HTTP_RESPONSE_MAX + 1)
        return 0;
    if (needed <= capacity)
        return capacity;
    size_t doubled = std::min(capacity * 2, HTTP_RESPONSE_MAX + 1);
    return doubled >= needed ? doubled : needed;
}

static void http_close(http_request* r) {
    if (r->socket >= 0)
        close(r->socket);
    // Marks the socket as gone, so that http_request_free after a finish or failure does not close
    // a descriptor number that may since belong to something else.
    r->socket = -1;
}

static void http_fail(http_request* r) {
    r->status = HTTP_FAILED;
    http_close(r);
}

// A non-blocking TCP socket with its connect under way; -1 on failure.
static int http_connect(const http_url& url) {
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The name lookup blocks until it is answered, unlike the later steps. The hints limit it to
    // IPv4, and just the first address found is tried.
    int err = getaddrinfo(url.host, url.port, &hints, &found);
    if (err != 0 || !found) {
        LOG_WARN("Could not resolve %s:%s: %s", url.host, url.port, gai_strerror(err));
        return -1;
    }
    int s = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    if (s < 0) {
        freeaddrinfo(found);
        return -1;
    }
    int result = connect(s, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    // A non-blocking connect normally reports EINPROGRESS; its outcome is learned later in
    // http_check_connected.
    if (result != 0 && errno != EINPROGRESS && errno != EWOULDBLOCK) {
        LOG_WARN("Could not connect to %s:%s: %s", url.host, url.port, strerror(errno));
        close(s);
        return -1;
    }
    return s;
}

// Returns null for a URL that does not parse or a connect that fails at once. Otherwise the caller
// owns the record and releases it with http_request_free.
http_request* http_request_start(const char* url, const char* if_none_match) {
    http_url parts;
    if (!http_parse_url(url, &parts))
        return nullptr;
    // An unusable tag turns this into an ordinary request; conditional then stays 0, and a 304
    // answer would count as a failure.
    if (if_none_match && !http_valid_etag(if_none_match))
        if_none_match = nullptr;
    int s = http_connect(parts);
    if (s < 0)
        return nullptr;
    auto* r = (http_request*)calloc(1, sizeof(http_request));
    LOG_CHECK_ALLOC(r);
    r->socket = s;
    r->connect_pending = 1;
    r->connect_started = window_clock();
    r->conditional = if_none_match != nullptr;
    size_t length = http_request_text(parts, r->request_inline, sizeof(r->request_inline), if_none_match);
    // A length equal to the buffer size already means truncation, because the terminator needs a
    // byte too. The text is then written again in full on the heap; elsewhere a null request_heap
    // means the inline copy is in use.
    if (length >= sizeof(r->request_inline)) {
        r->request_heap = (char*)malloc(length + 1);
        LOG_CHECK_ALLOC(r->request_heap);
        http_request_text(parts, r->request_heap, length + 1, if_none_match);
    }
    r->request_length = length;
    r->receive = (char*)malloc(HTTP_RECEIVE_INITIAL);
    LOG_CHECK_ALLOC(r->receive);
    r->receive_capacity = HTTP_RECEIVE_INITIAL;
    return r;
}

// Zero-timeout readiness test for reading (0) or writing (1).
static bool http_ready(int s, int write) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval zero = {0, 0};
    // select wants the highest descriptor plus one. A read also counts as ready when the peer has
    // closed, which is how http_receive comes to see the end.
    int n = select(s + 1, write ? nullptr : &set, write ? &set : nullptr, nullptr, &zero);
    return n > 0;
}

// Connected once writable with no pending error. A refused connect fails
// at once; one that never completes is given up after the time-out, so the
// caller's retry can run.
static bool http_check_connected(http_request* r) {
    if (http_ready(r->socket, 1)) {
        // A failed connect makes the socket writable as well, so SO_ERROR has to tell success from
        // refusal.
        int error = 0;
        socklen_t size = sizeof(error);
        if (getsockopt(r->socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            LOG_WARN("HTTP connect failed: %s", strerror(error));
            http_fail(r);
            return false;
        }
        r->connect_pending = 0;
        return true;
    }
    if (window_clock() - r->connect_started > HTTP_CONNECT_TIMEOUT) {
        LOG_WARN("HTTP connect timed out");
        http_fail(r);
    }
    return false;
}

static void http_send_request(http_request* r) {
    const char* text = r->request_heap ? r->request_heap : r->request_inline;
    size_t sent = 0;
    while (sent < r->request_length) {
        // send may take just part of the text, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = send(r->socket, text + sent, r->request_length - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            http_fail(r);
            return;
        }
        sent += (size_t)n;
    }
    r->request_sent = 1;
}

bool http_request_append(http_request* r, const void* data, size_t size) {
    // Asks for one byte beyond the data, which http_request_finish fills with the terminator. A
    // refusal leaves the stored bytes as they were.
    size_t capacity = http_grow_capacity(r->receive_capacity, r->receive_size + size + 1);
    if (capacity == 0)
        return false;
    if (capacity != r->receive_capacity) {
        char* grown = (char*)realloc(r->receive, capacity);
        LOG_CHECK_ALLOC(grown);
        // realloc may move the block, so pointers into it are not taken until the response is
        // complete.
        r->receive = grown;
        r->receive_capacity = capacity;
    }
    memcpy(r->receive + r->receive_size, data, size);
    r->receive_size += size;
    return true;
}

// Runs when the server closes the connection, the end mark of an HTTP/1.0 body.
void http_request_finish(http_request* r) {
    http_response parsed;
    std::span<const uint8_t> data((const uint8_t*)r->receive, r->receive_size);
    if (!http_parse_response(data, &parsed)) {
        http_fail(r);
        return;
    }
    r->status_code = parsed.status_code;
    // "Not modified" answers only a request that asked for it.
    bool unchanged = parsed.status_code == 304 && r->conditional;
    // Redirects are not followed: a 301 ends as failed, though its code and body are still filled
    // in. A 304 completes if the request carried a tag.
    r->status = parsed.status_code < 300 || unchanged ? HTTP_COMPLETED : HTTP_FAILED;
    r->header_size = parsed.body_offset;
    r->response_data = r->receive + parsed.body_offset;
    r->response_size = r->receive_size - parsed.body_offset;
    // append keeps one byte free past the data, so the terminator fits.
    r->receive[r->receive_size] = 0;
    http_close(r);
}

static void http_receive(http_request* r) {
    char chunk[4096];
    // Drains what has already arrived, then returns without waiting. Finishing or failing changes
    // the status, which ends the loop before the closed socket is tested again.
    while (r->status == HTTP_PENDING && http_ready(r->socket, 0)) {
        ssize_t n = recv(r->socket, chunk, sizeof(chunk), 0);
        if (n < 0) {
            // Nothing to read yet, or a signal interrupted the call: the request stays pending and
            // the next update tries again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            http_fail(r);
        } else if (n == 0) {
            http_request_finish(r);
        } else if (!http_request_append(r, chunk, (size_t)n)) {
            LOG_WARN("HTTP response larger than %zu bytes dropped", HTTP_RESPONSE_MAX);
            http_fail(r);
        }
    }
}

int http_request_update(http_request* r) {
    if (!r)
        return HTTP_FAILED;
    if (r->status != HTTP_PENDING)
        return r->status;
    // A connect that completes here lets the request go out in the same call; reading begins with
    // the following one.
    if (r->connect_pending && !http_check_connected(r))
        return r->status;
    if (!r->request_sent) {
        http_send_request(r);
        return r->status;
    }
    http_receive(r);
    return r->status;
}

bool http_response_header(const http_request* r, const char* name, char* out, size_t size) {
    if (!r || r->status != HTTP_COMPLETED || size == 0)
        return false;
    std::string_view value;
    if (!http_find_header(std::span<const uint8_t>((const uint8_t*)r->receive, r->header_size), name, &value) ||
        value.size() >= size)
        return false;
    memcpy(out, value.data(), value.size());
    out[value.size()] = 0;
    return true;
}

void http_request_free(http_request* r) {
    if (!r)
        return;
    // Also ends a request still under way. response_data points into the receive buffer and is
    // invalid from here on.
    http_close(r);
    free(r->request_heap);
    free(r->receive);
    free(r);
}
