// The master list on real sockets: cpp-httplib serves the three paths, one
// UDP socket sends the "HELLO" probes and a small thread reads the "HI"
// answers, expires old entries and carries out a stop request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "log.h"
#include "master.h"

// Program state: made by master_http_start, gone when master_http_run returns.
static std::unique_ptr<httplib::Server> master_http_server;
static int master_http_udp = -1;
static uint16_t master_http_bound_port;
static std::thread master_http_udp_thread;
static std::atomic<bool> master_http_stop_requested{false};
static std::atomic<bool> master_http_listen_done{false};

double master_now(void) {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static void master_http_send_probe(uint32_t ip, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    // Five bytes to the address the announcement itself came from: nothing
    // anyone sends can aim more than that at anyone else.
    sendto(master_http_udp, "HELLO", 5, MSG_DONTWAIT, (const sockaddr*)&to, sizeof(to));
}

static void master_http_routes(httplib::Server& s) {
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        int status = master_admit(req.remote_addr, master_now());
        if (status == 0)
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = status;
        res.set_content(status == 429 ? "too many requests\n" : "busy\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    s.Get("/serverlist.json", [](const httplib::Request&, httplib::Response& res) {
        // The shared text is streamed as it is: no copy per request.
        std::shared_ptr<const std::string> list = master_list(master_now());
        res.set_content_provider(list->size(), "application/json",
                                 [list](size_t offset, size_t length, httplib::DataSink& sink) {
                                     sink.write(list->data() + offset, std::min(length, list->size() - offset));
                                     return true;
                                 });
    });
    s.Get("/quarrytide/version/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(master_config().client_version, "text/plain");
    });
    s.Post("/announce", [](const httplib::Request& req, httplib::Response& res) {
        master_reply r = master_announce(req.remote_addr, req.body, master_now());
        if (r.probe)
            master_http_send_probe(r.probe_ip, r.probe_port);
        res.status = r.status;
        res.set_content(r.body, "text/plain");
    });
    // Every refusal, the library's own (413, 404, 400) included, is logged here.
    s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        if (res.status < 400)
            return;
        std::string reason = res.status == 413 ? "body over 4096 bytes" : res.body.size() < 200 ? res.body : "";
        if (reason.empty())
            reason = req.method.substr(0, 16) + " " + req.path.substr(0, 64);
        master_log_refusal(req.remote_addr, res.status, reason, master_now());
    });
}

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

static void master_http_udp_loop(void) {
    double next_expiry = master_now() + 1;
    while (!master_http_stop_requested.load()) {
        pollfd p{master_http_udp, POLLIN, 0};
        poll(&p, 1, 100);
        for (int i = 0; i < 256; i++) {  // a bounded batch, then the stop flag again
            char buf[16];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            ssize_t n = recvfrom(master_http_udp, buf, sizeof(buf), MSG_DONTWAIT | MSG_TRUNC, (sockaddr*)&from, &len);
            if (n < 0)
                break;
            // MSG_TRUNC gives the whole length: a longer datagram is no "HI".
            if (len >= sizeof(from) && from.sin_family == AF_INET && (size_t)n <= sizeof(buf))
                master_datagram(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), {buf, (size_t)n}, master_now());
        }
        if (master_now() >= next_expiry) {
            master_expire(master_now());
            next_expiry = master_now() + 1;
        }
    }
    // A stop before the server has started listening does nothing: repeat it.
    while (!master_http_listen_done.load()) {
        master_http_server->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool master_http_start(void) {
    const master_options& o = master_config();
    master_http_stop_requested = false;
    master_http_listen_done = false;
    master_http_server = std::make_unique<httplib::Server>();
    httplib::Server& s = *master_http_server;
    // A fixed pool: slow clients wait their turn instead of adding threads.
    s.new_task_queue = [] { return new httplib::ThreadPool(8); };
    s.set_payload_max_length(MASTER_BODY_MAX);
    s.set_tcp_nodelay(true);  // small answers go out at once, not after a delayed ACK
    s.set_read_timeout(5, 0);
    s.set_write_timeout(5, 0);
    s.set_keep_alive_timeout(2);
    s.set_keep_alive_max_count(100);
    master_http_routes(s);
    int port = o.port;
    if (port == 0)
        port = s.bind_to_any_port(o.bind);
    else if (!s.bind_to_port(o.bind, port))
        port = -1;
    if (port <= 0) {
        LOG_ERROR("cannot listen on %s:%u", o.bind.c_str(), o.port);
        master_http_server.reset();
        return false;
    }
    if (!master_http_udp_open(o.bind)) {
        master_http_server.reset();
        return false;
    }
    master_http_bound_port = (uint16_t)port;
    LOG_INFO("listening on %s:%u", o.bind.c_str(), master_http_bound_port);
    return true;
}

uint16_t master_http_port(void) {
    return master_http_bound_port;
}

void master_http_run(void) {
    master_http_udp_thread = std::thread(master_http_udp_loop);
    master_http_server->listen_after_bind();
    master_http_listen_done = true;
    master_http_stop_requested = true;
    master_http_udp_thread.join();
    close(master_http_udp);
    master_http_udp = -1;
    master_http_server.reset();
}

void master_http_stop(void) {
    master_http_stop_requested = true;
}
