// The master list on real sockets: libmicrohttpd serves the paths from a
// small pool of threads polling with epoll, so idle or slow connections cost
// a socket each and no thread; one UDP socket sends the "HELLOLAN" probes,
// and the thread that runs master_http_run reads the answers, expires old
// entries, cuts connections that take too long over a request and carries
// out a stop request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "log.h"
#include "master.h"

namespace {

// One TCP connection (libmicrohttpd's socket context).
struct http_connection {
    int fd;
    double phase_start;  // accepted, or the previous request answered
    bool receiving;      // a request's head or body is still due
};

enum http_route { ROUTE_LIST, ROUTE_PAGE, ROUTE_SCRIPT, ROUTE_VERSION, ROUTE_ANNOUNCE, ROUTE_NONE };

// One request (libmicrohttpd's request context).
struct http_request {
    http_route route;
    uint32_t ip;
    char remote[16];
    std::string body;
    bool too_big;
};

// A response built once for a document and queued for every request for it
// until the document changes; it holds the document alive.
struct http_cached {
    const master_document* document = nullptr;
    MHD_Response* response = nullptr;
};

constexpr double HTTP_SWEEP_INTERVAL = 0.25;
constexpr size_t HTTP_CONNECTION_MEMORY = 16 * 1024;  // a request's head and buffers
constexpr unsigned HTTP_BACKLOG = 1024;

}  // namespace

// Program state: made by master_http_start, gone when master_http_run returns.
static MHD_Daemon* master_http_daemon;
static int master_http_udp = -1;
static uint16_t master_http_bound_port;
static std::atomic<bool> master_http_stop_requested{false};
static double master_http_timeout;
// Open connections, for the sweep that cuts the slow ones.
static std::mutex master_http_connection_lock;
static std::unordered_set<http_connection*> master_http_open;
static std::mutex master_http_cache_lock;
static http_cached master_http_list_cache, master_http_page_cache;
static MHD_Response* master_http_script;

double master_now(void) {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static void master_http_send_probe(uint32_t ip, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    // Eight bytes to the address the announcement itself came from: nothing
    // anyone sends can aim more than that at anyone else.
    sendto(master_http_udp, "HELLOLAN", 8, MSG_DONTWAIT, (const sockaddr*)&to, sizeof(to));
}

// --- Connections and their time-out -----------------------------------------------

static http_connection* master_http_connection_of(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? (http_connection*)info->socket_context : nullptr;
}

static void master_http_notify_connection(void*, MHD_Connection* c, void** context,
                                          MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        auto* conn = new http_connection{info ? info->connect_fd : -1, master_now(), true};
        *context = conn;
        std::lock_guard<std::mutex> g(master_http_connection_lock);
        master_http_open.insert(conn);
        return;
    }
    // Told before the library closes the socket, so the sweep never touches
    // a descriptor that has been reused.
    auto* conn = (http_connection*)*context;
    if (!conn)
        return;
    {
        std::lock_guard<std::mutex> g(master_http_connection_lock);
        master_http_open.erase(conn);
    }
    delete conn;
    *context = nullptr;
}

// The library's own time-out only counts silence, so a client that sends a
// byte a second would hold its connection for ever: a request's head and
// body must arrive within the time-out, and an idle connection is closed
// after it. Shutting the socket down makes the library read its end and
// close it in its own thread.
static void master_http_sweep(double now) {
    int cut = 0;
    {
        std::lock_guard<std::mutex> g(master_http_connection_lock);
        for (http_connection* conn : master_http_open) {
            if (!conn->receiving || now - conn->phase_start <= master_http_timeout || conn->fd < 0)
                continue;
            shutdown(conn->fd, SHUT_RDWR);
            conn->receiving = false;
            cut++;
        }
    }
    if (cut)
        master_log_refusal("cut " + std::to_string(cut) + " connections", 0,
                           "no whole request within " + std::to_string((int)master_http_timeout) + " s", now);
}

static void master_http_set_receiving(MHD_Connection* c, bool receiving) {
    http_connection* conn = master_http_connection_of(c);
    if (!conn)
        return;
    std::lock_guard<std::mutex> g(master_http_connection_lock);
    conn->receiving = receiving;
    conn->phase_start = master_now();
}

static void master_http_completed(void*, MHD_Connection* c, void** context, MHD_RequestTerminationCode) {
    delete (http_request*)*context;
    *context = nullptr;
    // A kept-alive connection now waits for its next request.
    master_http_set_receiving(c, true);
}

size_t master_http_connections(void) {
    std::lock_guard<std::mutex> g(master_http_connection_lock);
    return master_http_open.size();
}

// --- Responses ------------------------------------------------------------------------

static MHD_Result master_http_queue(MHD_Connection* c, int status, MHD_Response* r) {
    master_http_set_receiving(c, false);
    return MHD_queue_response(c, (unsigned)status, r);
}

// A plain-text answer; refusals are logged with `reason` (the body if empty).
static MHD_Result master_http_text(MHD_Connection* c, const http_request* req, int status, const std::string& text,
                                   const std::string& reason = "") {
    if (status >= 400)
        master_log_refusal(req->remote, status, reason.empty() ? text : reason, master_now());
    MHD_Response* r = MHD_create_response_from_buffer(text.size(), (void*)text.data(), MHD_RESPMEM_MUST_COPY);
    if (!r)
        return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    MHD_Result q = master_http_queue(c, status, r);
    MHD_destroy_response(r);
    return q;
}

static void master_http_release_document(void* holder) {
    delete (std::shared_ptr<const master_document>*)holder;
}

static void master_http_document_headers(MHD_Response* r, const master_document& d) {
    static const std::string cache = "max-age=" + std::to_string(MASTER_LIST_MAX_AGE);
    MHD_add_response_header(r, MHD_HTTP_HEADER_ETAG, d.etag.c_str());
    MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, cache.c_str());
}

// The list or the page: 304 when the client holds this version, else the
// response built for it (once per version, not per request).
static MHD_Result master_http_document(MHD_Connection* c, std::shared_ptr<const master_document> d,
                                       http_cached* cache, const char* type) {
    const char* held = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
    if (held && master_etag_matches(held, d->etag)) {
        MHD_Response* r = MHD_create_response_from_buffer(0, (void*)"", MHD_RESPMEM_PERSISTENT);
        if (!r)
            return MHD_NO;
        master_http_document_headers(r, *d);
        MHD_Result q = master_http_queue(c, MHD_HTTP_NOT_MODIFIED, r);
        MHD_destroy_response(r);
        return q;
    }
    std::lock_guard<std::mutex> g(master_http_cache_lock);
    if (cache->document != d.get()) {
        auto* holder = new std::shared_ptr<const master_document>(d);
        MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
            d->text.size(), (void*)d->text.data(), master_http_release_document, holder);
        if (!r) {
            delete holder;
            return MHD_NO;
        }
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
        master_http_document_headers(r, *d);
        if (cache == &master_http_page_cache) {
            // The page runs only our own script and sends no referrer.
            MHD_add_response_header(r, "Content-Security-Policy",
                                    "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; "
                                    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
            MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
            MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
        }
        if (cache->response)
            MHD_destroy_response(cache->response);  // requests still sending it hold their own reference
        *cache = {d.get(), r};
    }
    return master_http_queue(c, MHD_HTTP_OK, cache->response);
}

// --- Requests ---------------------------------------------------------------------------

static http_route master_http_route(const char* method, const char* url) {
    bool get = !strcmp(method, "GET") || !strcmp(method, "HEAD");
    if (get && !strcmp(url, "/serverlist.json"))
        return ROUTE_LIST;
    if (get && (!strcmp(url, "/") || !strcmp(url, "/index.html")))
        return ROUTE_PAGE;
    if (get && !strcmp(url, "/list.js"))
        return ROUTE_SCRIPT;
    if (get && !strcmp(url, "/quarrytide/version/"))
        return ROUTE_VERSION;
    if (!strcmp(method, "POST") && !strcmp(url, "/announce"))
        return ROUTE_ANNOUNCE;
    return ROUTE_NONE;
}

// The request's first call: its route, its budget, and for GETs the answer.
static MHD_Result master_http_begin(MHD_Connection* c, http_request* req, const char* method, const char* url) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info && info->client_addr && info->client_addr->sa_family == AF_INET)
        req->ip = ntohl(((const sockaddr_in*)info->client_addr)->sin_addr.s_addr);
    snprintf(req->remote, sizeof(req->remote), "%u.%u.%u.%u", req->ip >> 24, req->ip >> 16 & 255,
             req->ip >> 8 & 255, req->ip & 255);
    req->route = master_http_route(method, url);
    double now = master_now();
    int refused = req->route == ROUTE_ANNOUNCE ? master_admit(req->remote, now) : master_admit_fetch(req->ip, now);
    if (refused)
        return master_http_text(c, req, refused, refused == 429 ? "too many requests\n" : "busy\n");
    switch (req->route) {
    case ROUTE_LIST:
        return master_http_document(c, master_list(now), &master_http_list_cache, "application/json");
    case ROUTE_PAGE:
        return master_http_document(c, master_page(now), &master_http_page_cache, "text/html; charset=utf-8");
    case ROUTE_SCRIPT:
        return master_http_queue(c, MHD_HTTP_OK, master_http_script);
    case ROUTE_VERSION:
        return master_http_text(c, req, MHD_HTTP_OK, master_config().client_version);
    case ROUTE_ANNOUNCE: {
        // A length over the limit is refused before its body is read.
        const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length && (strlen(length) > 6 || strtoul(length, nullptr, 10) > MASTER_BODY_MAX))
            return master_http_text(c, req, MHD_HTTP_CONTENT_TOO_LARGE, "body over 4096 bytes\n");
        return MHD_YES;  // the body follows
    }
    case ROUTE_NONE:
        break;
    }
    std::string what = std::string(method).substr(0, 16) + " " + std::string(url).substr(0, 64);
    return master_http_text(c, req, MHD_HTTP_NOT_FOUND, "not found\n", what);
}

static MHD_Result master_http_access(void*, MHD_Connection* c, const char* url, const char* method, const char*,
                                     const char* upload, size_t* upload_size, void** context) {
    auto* req = (http_request*)*context;
    if (!req) {
        req = new http_request{};
        *context = req;
        return master_http_begin(c, req, method, url);
    }
    if (*upload_size) {
        // A body sent without its length stops being kept at the limit.
        if (!req->too_big && req->body.size() + *upload_size <= MASTER_BODY_MAX)
            req->body.append(upload, *upload_size);
        else
            req->too_big = true;
        *upload_size = 0;
        return MHD_YES;
    }
    if (req->route != ROUTE_ANNOUNCE)
        return MHD_YES;  // answered in the first call
    if (req->too_big)
        return master_http_text(c, req, MHD_HTTP_CONTENT_TOO_LARGE, "body over 4096 bytes\n");
    master_reply r = master_announce(req->remote, req->body, master_now());
    if (r.probe)
        master_http_send_probe(r.probe_ip, r.probe_port);
    return master_http_text(c, req, r.status, r.body);
}

// The library's own messages (a malformed request, a refused connection)
// come from outside at any rate: debug level only.
static void master_http_library_log(void*, const char* format, va_list args) {
    char text[256];
    vsnprintf(text, sizeof(text), format, args);
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == '\n')
        text[--n] = 0;
    LOG_DEBUG("http: %s", text);
}

// --- UDP ----------------------------------------------------------------------------------

static bool master_http_udp_open(const std::string& bind_text) {
    master_http_udp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (master_http_udp < 0) {
        LOG_ERROR("cannot open the UDP socket for server checks");
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    uint32_t ip = 0;
    a.sin_addr.s_addr = master_parse_ipv4(bind_text, &ip) ? htonl(ip) : htonl(INADDR_ANY);
    if (bind(master_http_udp, (const sockaddr*)&a, sizeof(a)) != 0) {
        LOG_ERROR("cannot bind the UDP socket for server checks to %s", bind_text.c_str());
        close(master_http_udp);
        master_http_udp = -1;
        return false;
    }
    return true;
}

static void master_http_udp_read(void) {
    for (int i = 0; i < 256; i++) {  // a bounded batch, then the stop flag again
        char buf[MASTER_ANSWER_MAX];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(master_http_udp, buf, sizeof(buf), MSG_DONTWAIT | MSG_TRUNC, (sockaddr*)&from, &len);
        if (n < 0)
            break;
        // MSG_TRUNC gives the whole length: a longer datagram is no answer.
        if (len >= sizeof(from) && from.sin_family == AF_INET && (size_t)n < sizeof(buf))
            master_datagram(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), {buf, (size_t)n}, master_now());
    }
}

// --- Start and stop -----------------------------------------------------------------------

// Connections beyond what the descriptor limit leaves room for would fail
// at accept: the cap is held below it.
static unsigned master_http_connection_cap(int wanted) {
    rlimit limit{};
    unsigned cap = (unsigned)wanted;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < cap + 64u) {
        cap = limit.rlim_cur > 128 ? (unsigned)limit.rlim_cur - 64 : 64;
        LOG_WARN("%d connections asked for, %u allowed by the descriptor limit (%llu)", wanted, cap,
                 (unsigned long long)limit.rlim_cur);
    }
    return cap;
}

static void master_http_free_caches(void) {
    for (http_cached* cache : {&master_http_list_cache, &master_http_page_cache}) {
        if (cache->response)
            MHD_destroy_response(cache->response);
        *cache = {};
    }
    if (master_http_script)
        MHD_destroy_response(master_http_script);
    master_http_script = nullptr;
}

bool master_http_start(void) {
    const master_options& o = master_config();
    master_http_stop_requested = false;
    master_http_timeout = o.request_timeout;
    std::string_view script = master_page_script();
    master_http_script = MHD_create_response_from_buffer(script.size(), (void*)script.data(), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(master_http_script, MHD_HTTP_HEADER_CONTENT_TYPE, "text/javascript; charset=utf-8");
    MHD_add_response_header(master_http_script, "X-Content-Type-Options", "nosniff");

    sockaddr_in a{};
    a.sin_family = AF_INET;
    uint32_t ip = 0;
    master_parse_ipv4(o.bind, &ip);
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(o.port);
    unsigned timeout = (unsigned)std::ceil(o.request_timeout);
    master_http_daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        master_http_access, nullptr, MHD_OPTION_SOCK_ADDR, (const sockaddr*)&a, MHD_OPTION_LISTENING_ADDRESS_REUSE,
        1u, MHD_OPTION_LISTEN_BACKLOG_SIZE, HTTP_BACKLOG, MHD_OPTION_THREAD_POOL_SIZE, (unsigned)o.threads,
        MHD_OPTION_CONNECTION_LIMIT, master_http_connection_cap(o.max_connections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, (unsigned)o.connections_per_address, MHD_OPTION_CONNECTION_TIMEOUT,
        timeout, MHD_OPTION_CONNECTION_MEMORY_LIMIT, HTTP_CONNECTION_MEMORY, MHD_OPTION_NOTIFY_CONNECTION,
        master_http_notify_connection, nullptr, MHD_OPTION_NOTIFY_COMPLETED, master_http_completed, nullptr,
        MHD_OPTION_EXTERNAL_LOGGER, master_http_library_log, nullptr, MHD_OPTION_END);
    const MHD_DaemonInfo* info = master_http_daemon ? MHD_get_daemon_info(master_http_daemon, MHD_DAEMON_INFO_BIND_PORT)
                                                    : nullptr;
    if (!info || info->port == 0) {
        LOG_ERROR("cannot listen on %s:%u", o.bind.c_str(), o.port);
        if (master_http_daemon)
            MHD_stop_daemon(master_http_daemon);
        master_http_daemon = nullptr;
        master_http_free_caches();
        return false;
    }
    if (!master_http_udp_open(o.bind)) {
        MHD_stop_daemon(master_http_daemon);
        master_http_daemon = nullptr;
        master_http_free_caches();
        return false;
    }
    master_http_bound_port = info->port;
    LOG_INFO("listening on %s:%u", o.bind.c_str(), master_http_bound_port);
    return true;
}

uint16_t master_http_port(void) {
    return master_http_bound_port;
}

void master_http_run(void) {
    double next_expiry = master_now() + 1, next_sweep = master_now() + HTTP_SWEEP_INTERVAL;
    while (!master_http_stop_requested.load()) {
        pollfd p{master_http_udp, POLLIN, 0};
        poll(&p, 1, 100);
        master_http_udp_read();
        double now = master_now();
        if (now >= next_sweep) {
            master_http_sweep(now);
            next_sweep = now + HTTP_SWEEP_INTERVAL;
        }
        if (now >= next_expiry) {
            master_expire(now);
            next_expiry = now + 1;
        }
    }
    MHD_stop_daemon(master_http_daemon);
    master_http_daemon = nullptr;
    close(master_http_udp);
    master_http_udp = -1;
    std::lock_guard<std::mutex> g(master_http_cache_lock);
    master_http_free_caches();
}

void master_http_stop(void) {
    master_http_stop_requested = true;
}
