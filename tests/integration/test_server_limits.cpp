// Cheap denial of service against the real server on loopback: connects that
// never complete, idle connections from one address, LAN-answer reflection,
// idle spectators holding a full server, and download churn.
// Other loopback addresses (127.0.0.x) stand in for other machines.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "test_client.h"
#include "test_time.h"

namespace {

ENetHost* host_on(const char* ip, size_t peers) {
    enet_initialize();
    ENetAddress a;
    enet_address_set_host_ip(&a, ip);
    a.port = 0;
    ENetHost* h = enet_host_create(&a, peers, NETWORK_CHANNELS, 0, 0);
    if (h)
        enet_host_compress_with_range_coder(h);
    return h;
}

ENetAddress server_address(uint16_t port) {
    ENetAddress a;
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = port;
    return a;
}

// A UDP socket on a loopback address, for datagrams from "another machine".
int datagram_socket(const char* ip) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    bind(fd, (sockaddr*)&a, sizeof(a));
    return fd;
}

void send_to(int fd, uint16_t port, const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Connected, so only the server's answers are counted.
    connect(fd, (sockaddr*)&a, sizeof(a));
    send(fd, text, strlen(text), 0);
}

// Every answer that arrives within the time: their sizes.
std::vector<size_t> answers(int fd, int ms) {
    std::vector<size_t> sizes;
    for (int waited = 0; waited < ms; waited += 10) {
        pollfd p = {fd, POLLIN, 0};
        while (poll(&p, 1, 10) > 0) {
            char buf[2048];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n > 0)
                sizes.push_back((size_t)n);
        }
    }
    return sizes;
}

}  // namespace

TEST(ServerLimits, HalfOpenConnectsDoNotLockOutARealPlayer) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {}));
    // 60 connects from 60 addresses, never acknowledged: each host sends its
    // connect once and is never serviced again.
    std::vector<ENetHost*> forged;
    ENetAddress to = server_address(server.port);
    for (int i = 0; i < 60; i++) {
        char ip[32];
        snprintf(ip, sizeof(ip), "127.0.0.%d", 10 + i);
        ENetHost* h = host_on(ip, 1);
        ASSERT_NE(h, nullptr) << ip;
        ASSERT_NE(enet_host_connect(h, &to, NETWORK_CHANNELS, 3), nullptr);
        enet_host_flush(h);
        forged.push_back(h);
    }
    // A real player connects at once and plays.
    test_client c;
    ASSERT_TRUE(test_client_connect(&c, server.port, 3));
    int id = test_client_join(&c, TEAM_1, WEAPON_RIFLE, "Real");
    ASSERT_GE(id, 0);
    size_t from = c.received.size();
    test_client_send(&c, PacketInputData{(uint8_t)id, INPUT_KEY_UP});
    EXPECT_TRUE(test_client_wait(&c, [&] { return test_client_find(&c, PACKET_PLAYER_UPDATES, from) >= 0; }, 2000));
    // The half-open ones are dropped within seconds, and the next player gets in too.
    EXPECT_NE(test_server_wait_log(&server, "connections that did not complete", 8000), std::string::npos);
    test_client d;
    ASSERT_TRUE(test_client_connect(&d, server.port, 3));
    EXPECT_GE(test_client_join(&d, TEAM_2, WEAPON_SMG, "Second"), 0);
    EXPECT_FALSE(c.disconnected);
    for (ENetHost* h : forged)
        enet_host_destroy(h);
    test_client_close(&c);
    test_client_close(&d);
}

TEST(ServerLimits, IdleConnectionsFromOneAddressLeaveRoomAndTimeOut) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--join-timeout", "3"}));
    // 150 connections from 127.0.0.2 that never join, kept alive by ENet.
    ENetHost* idle = host_on("127.0.0.2", 150);
    ASSERT_NE(idle, nullptr);
    ENetAddress to = server_address(server.port);
    for (int i = 0; i < 150; i++)
        enet_host_connect(idle, &to, NETWORK_CHANNELS, 3);
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0}, limited{0}, dropped{0};
    std::thread keeper([&] {
        while (!stop) {
            ENetEvent e;
            while (enet_host_service(idle, &e, 5) > 0) {
                if (e.type == ENET_EVENT_TYPE_CONNECT)
                    connected++;
                else if (e.type == ENET_EVENT_TYPE_DISCONNECT && e.data == NETWORK_REASON_CONNECTION_LIMIT)
                    limited++;
                else if (e.type == ENET_EVENT_TYPE_DISCONNECT && e.data == NETWORK_REASON_KICKED)
                    dropped++;
                else if (e.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(e.packet);
            }
        }
    });
    // The address's connections beyond its share are refused.
    EXPECT_NE(test_server_wait_log(&server, "connections from that address already", 10000), std::string::npos);
    auto end = std::chrono::steady_clock::now() + test_time(std::chrono::seconds(10));
    while (limited.load() == 0 && std::chrono::steady_clock::now() < end)
        usleep(10000);
    // A real player from another address gets a slot.
    test_client c;
    ASSERT_TRUE(test_client_connect(&c, server.port, 3));
    EXPECT_GE(test_client_join(&c, TEAM_1, WEAPON_RIFLE, "Real"), 0);
    EXPECT_FALSE(c.disconnected);
    EXPECT_NE(test_server_log(&server).find("connections from that address already"), std::string::npos);
    EXPECT_GT(limited.load(), 0);
    // The few that got slots give them back when they have not joined in time.
    EXPECT_NE(test_server_wait_log(&server, "did not join within 3 s", 6000), std::string::npos);
    for (int waited = 0; waited < test_time_ms(3000) && dropped.load() == 0; waited += 50)
        test_client_pump(&c, 50);
    stop = true;
    keeper.join();
    EXPECT_GT(dropped.load(), 0);
    EXPECT_GT(connected.load(), 0);
    // Until the time-out, that address held at most its share of the slots.
    std::string log = test_server_log(&server);
    log.resize(log.find("did not join within"));
    int slots = 0;
    for (size_t at = log.find("connected from 127.0.0.2:"); at != std::string::npos;
         at = log.find("connected from 127.0.0.2:", at + 1))
        slots++;
    EXPECT_GE(slots, 1);
    EXPECT_LE(slots, 4);
    EXPECT_FALSE(c.disconnected);
    enet_host_destroy(idle);
    test_client_close(&c);
}

TEST(ServerLimits, DatagramFloodsGetTheirRateOfSmallAnswers) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--name", std::string(31, 'N')}));
    int flood = datagram_socket("127.0.0.5");
    for (int i = 0; i < 200; i++)
        send_to(flood, server.port, "HELLOLAN");
    // Meanwhile another machine pings and gets its answer.
    int other = datagram_socket("127.0.0.6");
    send_to(other, server.port, "HELLO");
    std::vector<size_t> lan = answers(flood, 1500);
    EXPECT_EQ(answers(other, 200), std::vector<size_t>{2});
    EXPECT_GE(lan.size(), 1u);
    EXPECT_LE(lan.size(), 5u) << "a burst of 3, then one a second";
    for (size_t n : lan)
        EXPECT_LT(n, 200u) << "the LAN answer stays small, even with a long name";
    // Pings are limited per source as well; a quiet source is answered again.
    for (int i = 0; i < 100; i++)
        send_to(flood, server.port, "HELLO");
    std::vector<size_t> his = answers(flood, 500);
    EXPECT_GE(his.size(), 1u);
    EXPECT_LE(his.size(), 8u);
    EXPECT_EQ(test_datagram(server.port, "HELLO"), "HI");
    close(flood);
    close(other);
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The server's processor time so far, in seconds (utime + stime of /proc/PID/stat).
double server_cpu_seconds(const test_server& s) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", (int)s.pid);
    FILE* f = fopen(path, "r");
    if (!f)
        return 0;
    char buf[1024] = {};
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = 0;
    const char* p = strrchr(buf, ')');  // the name may hold spaces
    unsigned long utime = 0, stime = 0;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// The slot the server gave the first connection from `ip`, and where in the log that was.
int slot_of(const std::string& log, const char* ip, size_t* where) {
    std::string needle = std::string(" connected from ") + ip + ":";
    size_t at = log.find(needle);
    if (at == std::string::npos)
        return -1;
    size_t line = log.rfind("player ", at);
    *where = at;
    return line == std::string::npos ? -1 : atoi(log.c_str() + line + 7);
}

// The server's first "player N has the map (...)" line after `from`, or "".
std::string map_line(const std::string& log, int id, size_t from) {
    std::string needle = "player " + std::to_string(id) + " has the map (";
    size_t at = log.find(needle, from);
    return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
}

}  // namespace

TEST(ServerLimits, IdleSpectatorsOnAFullServerMakeRoomForAPlayer) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--max-players", "8", "--idle-kick", "8"}));
    // Two addresses, four spectators each, join and then send nothing.
    static test_client idle[8];
    for (int i = 0; i < 8; i++) {
        idle[i].source = i < 4 ? "127.0.0.2" : "127.0.0.3";
        idle[i].send_map_cached = i > 0;
        ASSERT_TRUE(test_client_connect(&idle[i], server.port, 3)) << i;
        ASSERT_GE(test_client_join(&idle[i], TEAM_SPECTATOR, WEAPON_RIFLE, "Idle"), 0) << i;
    }
    // A last word from each, so that their idle time starts together however
    // long the joins took.
    for (test_client& c : idle)
        test_client_send(&c, PacketChat{c.state.player_id, CHAT_ALL, "afk"});
    for (test_client& c : idle)
        test_client_pump(&c, 1);
    // Full: a real player is turned away.
    test_client real;
    ASSERT_TRUE(test_client_connect(&real, server.port, 3));
    EXPECT_TRUE(test_client_wait(&real, [&] { return real.disconnected; }, 3000));
    EXPECT_EQ(real.disconnect_reason, (uint32_t)NETWORK_REASON_SERVER_FULL);
    test_client_close(&real);
    // Past the idle time, spectators are kicked (and told why) until there is room.
    test_client* all[8];
    for (int i = 0; i < 8; i++)
        all[i] = &idle[i];
    auto kicked = [&] {
        int n = 0;
        for (test_client& c : idle)
            n += c.disconnected && c.disconnect_reason == NETWORK_REASON_KICKED;
        return n;
    };
    EXPECT_TRUE(test_clients_wait(all, [&] { return kicked() >= 2; }, 15000));
    EXPECT_NE(test_server_log(&server).find("has sent nothing for 8 s and the server is nearly full"),
              std::string::npos);
    // Now the real player gets in and plays.
    test_client again;
    ASSERT_TRUE(test_client_connect(&again, server.port, 3));
    EXPECT_GE(test_client_join(&again, TEAM_1, WEAPON_RIFLE, "Real"), 0);
    EXPECT_FALSE(again.disconnected);
    // 7 of 8 is nearly full again: one more idle spectator makes room for the next.
    EXPECT_TRUE(test_clients_wait(all, [&] { return kicked() >= 3; }, 5000));
    // A console command runs after the tick's kicks: by its answer a fourth
    // kick would be in the log.
    size_t mark = test_server_log(&server).size();
    test_server_command(&server, "status");
    EXPECT_NE(test_server_wait_log(&server, "6 players", 5000, mark), std::string::npos);
    std::string log = test_server_log(&server);
    int kicks = 0;
    for (size_t at = log.find("has sent nothing"); at != std::string::npos; at = log.find("has sent nothing", at + 1))
        kicks++;
    EXPECT_EQ(kicks, 3) << "6 of 8 taken is not nearly full";
    EXPECT_FALSE(again.disconnected) << "the real player was never idle that long";
    for (test_client& c : idle)
        test_client_close(&c);
    test_client_close(&again);
}

TEST(ServerLimits, ChurnFromSixAddressesGetsItsBudgetAndAPlayerStillDownloadsAtFullSpeed) {
    using clock = std::chrono::steady_clock;
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {}));  // the defaults: 4 slots and 6 joins a minute per address
    // 24 clients on 6 addresses: connect, download the whole map, join, leave, again.
    struct churner {
        std::unique_ptr<test_client> c;  // a fresh one for every connection
        char ip[16];
        bool joined = false;
        clock::time_point next_try;
    };
    static churner churn[24];
    size_t bytes[6] = {}, map_size = 0;
    int maps = 0, refused = 0;
    auto started = clock::now();
    double cpu_before = server_cpu_seconds(server);
    test_client real;
    bool real_started = false;
    auto finish = [&](churner& k, int address) {
        bytes[address] += k.c->map_data.size();
        test_client_close(k.c.get());
        k.c = std::make_unique<test_client>();
        k.c->source = k.ip;
        k.joined = false;
    };
    for (int i = 0; i < 24; i++) {
        snprintf(churn[i].ip, sizeof(churn[i].ip), "127.0.0.%d", 20 + i / 4);
        churn[i].next_try = started;
        churn[i].c = std::make_unique<test_client>();
        churn[i].c->source = churn[i].ip;
    }
    while (seconds_since(started) < 16 || (real_started && !real.state_received && seconds_since(started) < 40)) {
        std::vector<test_client*> active;
        for (int i = 0; i < 24; i++) {
            churner& k = churn[i];
            if (!k.c->host && clock::now() >= k.next_try)
                test_client_connect(k.c.get(), server.port, 3, 1000);
            if (k.c->disconnected) {
                refused += k.c->disconnect_reason == NETWORK_REASON_CONNECTION_LIMIT;
                finish(k, i / 4);
                k.next_try = clock::now() + std::chrono::milliseconds(500);  // the churner's own pace
            } else if (k.c->state_received && !k.joined) {
                maps++;
                PacketPlayerInfo info{};
                info.player_id = k.c->state.player_id;
                info.team = TEAM_SPECTATOR;
                snprintf(info.name, sizeof(info.name), "Churn");
                test_client_send(k.c.get(), info);
                k.joined = true;
            } else if (k.c->spawned) {
                finish(k, i / 4);  // leave at once
            }
            if (k.c->map_started)
                map_size = k.c->map_start.map_size;
            if (k.c->host)
                active.push_back(k.c.get());
        }
        // Once every address has spent its bucket of maps (its slots'
        // worth) and is held to its joins' rate, a real player comes.
        bool spent = true;
        std::string log = test_server_log(&server);
        for (int a = 0; a < 6; a++)
            spent = spent && log.find("downloads to 127.0.0." + std::to_string(20 + a) + " are held") != std::string::npos;
        if (!real_started && spent) {
            ASSERT_TRUE(test_client_connect(&real, server.port, 3));
            real_started = true;
        }
        if (real_started)
            active.push_back(&real);
        test_clients_wait(active, [] { return false; }, 5);
    }
    double elapsed = seconds_since(started);
    double cpu = server_cpu_seconds(server) - cpu_before;
    ASSERT_TRUE(real.state_received) << "the real player got the map";
    std::string log = test_server_log(&server);
    size_t connected_at = 0;
    int id = slot_of(log, "127.0.0.1", &connected_at);
    ASSERT_GE(id, 0);
    std::string line = map_line(log, id, connected_at);
    printf("churn: %d full downloads and %d refused connects from 6 addresses in %.1f s; server %.0f%% of a core\n",
           maps, refused, elapsed, 100 * cpu / elapsed);
    printf("churn: the real player: %s\n", line.c_str());
    EXPECT_NE(line, "");
    EXPECT_EQ(line.find("held back"), std::string::npos) << "the real player's download was never held back";
    EXPECT_GT(refused, 0);
    EXPECT_NE(log.find("more than 6 connections a minute from that address"), std::string::npos);
    // Each address: its slots' maps at once, then a map for each join a
    // minute allows (and one under way).
    ASSERT_GT(map_size, 0u);
    double most = (double)map_size * (4 + 6 * elapsed / 60 + 1);
    for (int a = 0; a < 6; a++)
        EXPECT_LE((double)bytes[a], most) << "address 127.0.0." << 20 + a;
    for (churner& k : churn)
        test_client_close(k.c.get());
    test_client_close(&real);
}
