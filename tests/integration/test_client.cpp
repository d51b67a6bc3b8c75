/*
 * Runs the server as a child process with pipes on its console and log, and drives ENet clients
 * against it from the test's own thread. A reader thread per server drains standard error into a
 * string shared under a mutex, and the waits poll that string. A client makes progress only while
 * one of the wait or pump functions services its host: arriving packets then update its flags,
 * trigger automatic replies and are appended to `received`. Joining therefore needs a connect
 * first, and a closed client needs a new connect.
 */
#include "test_client.h"

#include "test_time.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Steady clock, so a change of the system time cannot stretch or cut a deadline. Only differences
// between two results mean anything.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The flag has no lock, so the first connects must not race on several threads.
void enet_once() {
    static bool done = false;
    if (!done) {
        enet_initialize();
        done = true;
    }
}

// In the child after fork: runs the program, or says why not.
[[noreturn]] void test_exec(std::vector<std::string>* args) {
    // execv wants mutable pointers and a null at the end. They point into the strings of `args`,
    // which must stay unchanged until the call; args[0] is the program's path.
    std::vector<char*> argv;
    for (std::string& a : *args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv failed, since on success it does not return. _exit skips the exit
    // handlers and the stdio buffers inherited from the test process.
    fprintf(stderr, "cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

}  // namespace

// $QT_RUN_DIR, else the run directory beside the tests' folder (build/tests -> build/run).
std::string test_server_program(void) {
    if (const char* dir = getenv("QT_RUN_DIR"))
        return std::string(dir) + "/quarrytide-server";
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    // readlink adds no terminating zero, hence the explicit length.
    // "/b/build/tests/integration_tests" loses its last two parts and gives
    // "/b/build/run/quarrytide-server". The fallback name gives "./run/quarrytide-server", because
    // cutting "." at a slash it lacks leaves it whole.
    std::string path = n > 0 ? std::string(exe, (size_t)n) : std::string("./integration_tests");
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/run/quarrytide-server";
}

bool test_server_start(test_server* s, const std::vector<std::string>& args) {
    // A server that died must fail the test, not end the program at its next command.
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(err_pipe) != 0)
        return false;
    // Port 0: the server binds a free port itself and logs it, so no other
    // program can take the port between a probe and the bind.
    std::vector<std::string> argv_s = {test_server_program(), "--bind", "127.0.0.1", "--port", "0"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(err_pipe[1], 2);
        close(in_pipe[1]);
        close(err_pipe[0]);
        test_exec(&argv_s);
    }
    // The parent gives up the child's ends. If it kept the write end of the log pipe, the reader
    // would never see the end of the file, and joining it would hang.
    close(in_pipe[0]);
    close(err_pipe[1]);
    s->pid = pid;
    s->stdin_fd = in_pipe[1];
    s->log_fd = err_pipe[0];
    // The thread keeps using `s` until test_server_stop joins it, so the object must stay in place
    // that long. Draining all the time also keeps a talkative server from blocking on a full pipe.
    s->reader = std::thread([s] {
        char buf[4096];
        ssize_t n;
        while ((n = read(s->log_fd, buf, sizeof(buf))) > 0) {
            std::lock_guard<std::mutex> g(s->lock);
            s->log.append(buf, (size_t)n);
        }
        s->exited = true;
    });
    size_t at = test_server_wait_log(s, "listening on 127.0.0.1:", 15000);
    if (at != std::string::npos)
        s->port = (uint16_t)atoi(test_server_log(s).c_str() + at);
    if (at == std::string::npos || s->port == 0) {
        int status = 0;
        // Does not block: status stays 0 if the process is still running.
        waitpid(s->pid, &status, WNOHANG);
        fprintf(stderr, "server %s did not start (status 0x%x):\n%s\n", argv_s[0].c_str(), status,
                test_server_log(s).c_str());
        return false;
    }
    return true;
}

void test_server_command(test_server* s, const std::string& line) {
    std::string text = line + "\n";
    if (write(s->stdin_fd, text.data(), text.size()) < 0)
        perror("server console");
}

// Returns a copy taken under the lock, as the reader may append at any moment.
std::string test_server_log(test_server* s) {
    std::lock_guard<std::mutex> g(s->lock);
    return s->log;
}

size_t test_server_wait_log(test_server* s, const std::string& needle, int timeout_ms, size_t from) {
    int64_t end = now_ms() + test_time_ms(timeout_ms);
    for (;;) {
        {
            // The log is searched before the deadline and `exited` are looked at, so text already
            // there is found even with a zero timeout or after the server has ended. The lock is
            // released before sleeping to let the reader append.
            std::lock_guard<std::mutex> g(s->lock);
            size_t at = s->log.find(needle, from);
            if (at != std::string::npos)
                return at + needle.size();
        }
        if (now_ms() >= end || s->exited)
            return std::string::npos;
        usleep(5000);
    }
}

test_server::~test_server() {
    test_server_stop(this);
}

// Returns -1 at once if nothing runs, which lets the destructor follow an explicit stop. wait4 is
// used instead of waitpid because it also fills in the resource usage.
int test_server_stop(test_server* s) {
    if (s->pid <= 0)
        return -1;
    test_server_command(s, "quit");
    int status = 0;
    bool ended = false;
    for (int64_t end = now_ms() + test_time_ms(5000); !ended && now_ms() < end;) {
        if (wait4(s->pid, &status, WNOHANG, &s->usage) == s->pid)
            ended = true;
        else
            usleep(10000);
    }
    if (!ended) {
        kill(s->pid, SIGKILL);
        // After SIGKILL this wait may block; it reaps the process. The -1 then marks the forced
        // end.
        wait4(s->pid, &status, 0, &s->usage);
        status = -1;
    }
    close(s->stdin_fd);
    // The reader ends when the log pipe closes. log_fd may be closed only after the join, because
    // the thread reads from it until then.
    if (s->reader.joinable())
        s->reader.join();
    close(s->log_fd);
    s->pid = -1;
    // Keeps the raw wait status, not the exit code: on Linux a server exiting with 2 leaves 512
    // here while the function returns 2. A death by signal returns -1.
    s->exit_status = status;
    return status < 0 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

int test_server_run(const std::vector<std::string>& args, std::string* output) {
    int out_pipe[2];
    if (pipe(out_pipe) != 0)
        return -1;
    std::vector<std::string> argv_s = {test_server_program()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        // With /dev/null as its input the program reads an immediate end of file instead of the
        // test's terminal.
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        close(out_pipe[0]);
        test_exec(&argv_s);
    }
    close(out_pipe[1]);
    output->clear();
    int64_t end = now_ms() + 15000;
    pollfd p{out_pipe[0], POLLIN, 0};
    // Wakes every 100 ms to check the deadline even when the program prints nothing. POLLHUP
    // counts as readable so that a closed, empty pipe reaches read, which returns 0 and ends the
    // loop.
    while (now_ms() < end && poll(&p, 1, 100) >= 0) {
        if (!(p.revents & (POLLIN | POLLHUP)))
            continue;
        char buf[4096];
        ssize_t n = read(out_pipe[0], buf, sizeof(buf));
        if (n <= 0)
            break;
        output->append(buf, (size_t)n);
    }
    close(out_pipe[0]);
    int status = 0;
    // Closed output does not prove that the process has ended, so it is polled for against the
    // same deadline, not a fresh one.
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (now_ms() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

test_dir::test_dir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char name[] = "/tmp/qt-server-files-XXXXXX";
    const char* made = mkdtemp(name);
    path = made ? made : "/tmp";
}

test_dir::~test_dir() {
    std::error_code ignored;
    // If no folder could be made, `path` is the shared /tmp, which must not be deleted.
    if (path != "/tmp")
        std::filesystem::remove_all(path, ignored);
}

std::string test_dir::write(const std::string& name, const std::string& text) const {
    std::string file = path + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the caller gets the path.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// A file that cannot be opened reads as an empty string.
std::string test_dir::read(const std::string& name) const {
    std::ifstream in(path + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- Client --------------------------------------------------------------------------

static void client_on_packet(test_client* c, const uint8_t* data, size_t n) {
    if (n == 0)
        return;
    // The first byte is the packet id, the rest its payload; a one-byte packet has an empty
    // payload.
    test_packet p{data[0], std::vector<uint8_t>(data + 1, data + n)};
    switch (p.id) {
        case PACKET_MAP_START:
            // A new map makes the earlier state, spawn and map bytes stale, so waits on those
            // flags start afresh. A start that does not decode changes none of them.
            if (network_decode(p.payload, &c->map_start)) {
                c->map_started = true;
                c->state_received = false;
                c->spawned = false;
                c->map_data.clear();
                if (c->map_start.long_form)
                    test_client_send(c, PacketMapCached{(uint8_t)(c->send_map_cached ? 1 : 0)});
            }
            break;
        case PACKET_MAP_CHUNK: c->map_data.insert(c->map_data.end(), p.payload.begin(), p.payload.end()); break;
        case PACKET_STATE_DATA: c->state_received = network_decode(p.payload, &c->state); break;
        case PACKET_PLAYER_SPAWN: {
            PacketPlayerSpawn s;
            // The own player id is known only from the state packet, so spawns before it, and
            // those of other players, do not count.
            if (c->state_received && network_decode(p.payload, &s) && s.player_id == c->state.player_id)
                c->spawned = true;
            break;
        }
        case PACKET_ECHO_REQUEST:
            if (c->answer_echo) {
                // The payload goes back unchanged behind the reply id.
                std::vector<uint8_t> reply = p.payload;
                reply.insert(reply.begin(), PACKET_ECHO_REPLY);
                test_client_send_raw(c, reply);
            }
            break;
        case PACKET_VERSION_REQUEST: {
            PacketVersionInfo v{};
            v.client_kind = 'Q';
            v.major = 0, v.minor = 1, v.revision = 3;
            snprintf(v.text, sizeof(v.text), "Quarrytide test client");
            test_client_send(c, v);
            break;
        }
        default: break;
    }
    // Comes last because the move empties `p`. Packets that failed to decode or have no case above
    // are recorded too.
    c->received.push_back(std::move(p));
}

static void client_service(test_client* c, int timeout_ms) {
    if (!c->host)
        return;
    ENetEvent e;
    // Only this first call may wait; the loop then drains what is already queued with a zero
    // timeout.
    int r = enet_host_service(c->host, &e, (enet_uint32)timeout_ms);
    while (r > 0) {
        if (e.type == ENET_EVENT_TYPE_CONNECT) {
            c->connected = true;
        } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
            c->connected = false;
            // Also set when test_client_close started the disconnect. The peer is cleared because
            // ENet may reuse it for another connection.
            c->disconnected = true;
            c->disconnect_reason = e.data;
            c->peer = nullptr;
        } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
            client_on_packet(c, e.packet->data, e.packet->dataLength);
            enet_packet_destroy(e.packet);
        }
        r = enet_host_service(c->host, &e, 0);
    }
}

bool test_client_connect(test_client* c, uint16_t port, uint32_t version, int timeout_ms) {
    enet_once();
    // The host survives a reset, so a reconnect keeps the local address and port; `source` matters
    // only when the host is created.
    if (!c->host) {
        ENetAddress from{};
        enet_address_set_host_ip(&from, c->source);
        from.port = 0;
        c->host = enet_host_create(&from, NETWORK_CLIENT_PEERS, NETWORK_CHANNELS, 0, 0);
        if (!c->host)
            return false;
        // Both ends of an ENet connection must use the same compression.
        enet_host_compress_with_range_coder(c->host);
    }
    ENetAddress a;
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = port;
    c->connected = c->disconnected = false;
    c->peer = enet_host_connect(c->host, &a, NETWORK_CHANNELS, version);
    if (!c->peer)
        return false;
    // The wait also ends on a refusal, hence the second test of `connected`.
    return test_client_wait(c, [c] { return c->connected || c->disconnected; }, timeout_ms) && c->connected;
}

void test_client_pump(test_client* c, int ms) {
    int64_t end = now_ms() + ms;
    // Services at least once, even for 0 ms.
    do
        client_service(c, 2);
    while (now_ms() < end);
}

bool test_client_wait(test_client* c, const std::function<bool()>& done, int timeout_ms) {
    test_client* one[1] = {c};
    return test_clients_wait(one, done, timeout_ms);
}

bool test_clients_wait(std::span<test_client*> clients, const std::function<bool()>& done, int timeout_ms) {
    int64_t end = now_ms() + test_time_ms(timeout_ms);
    for (;;) {
        // A single client may block in ENet for 2 ms. With several, none may hold up the others,
        // so each is polled without waiting and the pause comes after the round.
        for (test_client* c : clients)
            client_service(c, clients.size() > 1 ? 0 : 2);
        // Tested before the deadline, so a timeout of 0 still gives one full round.
        if (done())
            return true;
        if (now_ms() >= end)
            return false;
        if (clients.size() > 1)
            usleep(1000);
    }
}

int test_client_find(const test_client* c, uint8_t id, size_t from) {
    for (size_t i = from; i < c->received.size(); i++)
        if (c->received[i].id == id)
            return (int)i;
    return -1;
}

// Without a connection the bytes are dropped silently, so automatic replies need no check of their
// own.
void test_client_send_raw(test_client* c, std::span<const uint8_t> bytes) {
    if (!c->peer || !c->connected)
        return;
    ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), NETWORK_SEND_FLAGS);
    enet_peer_send(c->peer, NETWORK_SEND_CHANNEL, p);
}

int test_client_join(test_client* c, uint8_t team, uint8_t weapon, const char* name, int timeout_ms) {
    // Each of the two waits gets the whole timeout: the default 8000 ms allows up to 16 s before
    // scaling. A disconnect ends either one early and gives -1.
    if (!test_client_wait(c, [c] { return c->state_received || c->disconnected; }, timeout_ms) ||
        !c->state_received)
        return -1;
    PacketPlayerInfo info{};
    info.player_id = c->state.player_id;
    info.team = team;
    info.weapon = weapon;
    info.held_item = TOOL_GUN;
    info.color = {200, 50, 50};
    snprintf(info.name, sizeof(info.name), "%s", name);
    test_client_send(c, info);
    if (!test_client_wait(c, [c] { return c->spawned || c->disconnected; }, timeout_ms) || !c->spawned)
        return -1;
    return c->state.player_id;
}

std::vector<uint8_t> test_client_map(const test_client* c) {
    // Room for 8,388,608 bytes; a map that inflates to more fails and comes back empty, like
    // damaged data.
    std::vector<uint8_t> out(8u << 20);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t n = 0;
    libdeflate_result r = libdeflate_zlib_decompress(d, c->map_data.data(), c->map_data.size(), out.data(),
                                                     out.size(), &n);
    libdeflate_free_decompressor(d);
    out.resize(r == LIBDEFLATE_SUCCESS ? n : 0);
    return out;
}

void test_client_close(test_client* c) {
    if (c->peer && c->connected) {
        enet_peer_disconnect(c->peer, 0);
        // Servicing is what sends the disconnect and receives its acknowledgement. When that
        // arrives, the event handler has already cleared `peer`, and the reset below is skipped.
        test_client_wait(c, [c] { return !c->connected; }, 500);
    }
    if (c->peer && c->connected)
        enet_peer_reset(c->peer);
    if (c->host)
        enet_host_destroy(c->host);
    // Destroying the host frees its peers too. With the pointers cleared, a second close, such as
    // the destructor's, does nothing.
    c->host = nullptr;
    c->peer = nullptr;
    c->connected = false;
}

test_client::~test_client() {
    test_client_close(this);
}

// Leaves `disconnected` as it was, since no event is raised for a reset.
void test_client_reset(test_client* c) {
    if (c->peer)
        enet_peer_reset(c->peer);
    c->peer = nullptr;
    c->connected = false;
}

std::string test_datagram(uint16_t port, const std::string& message, int timeout_ms) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Connected, so only the server's answer arrives: other tests' masters
    // query made-up server ports, and one may be this socket's.
    connect(fd, (sockaddr*)&a, sizeof(a));
    send(fd, message.data(), message.size(), 0);
    pollfd p = {fd, POLLIN, 0};
    std::string answer;
    // poll also wakes for a socket error, such as a port nobody listens on; recv then fails and
    // the answer stays empty.
    if (poll(&p, 1, test_time_ms(timeout_ms)) > 0) {
        char buf[2048];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n > 0)
            answer.assign(buf, (size_t)n);
    }
    close(fd);
    return answer;
}
