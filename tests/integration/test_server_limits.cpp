// Cheap denial of service against the real server on loopback: connects that
// never complete, idle connections from one address, LAN-answer reflection.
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
#include <cstring>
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
    sendto(fd, text, strlen(text), 0, (sockaddr*)&a, sizeof(a));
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
