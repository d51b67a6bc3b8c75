// Chat lines: cleaned, logged and sent to everyone or to the team.
#include <cstdio>

#include "chat.h"
#include "log.h"
#include "moderation.h"
#include "net.h"
#include "server.h"

void chat_say(int id, uint8_t type, const char* text) {
    server_player* p = &server_players[id];
    if (type != CHAT_ALL && type != CHAT_TEAM) {
        net_warn(id, "chat type %u is not a player's to send", type);
        return;
    }
    PacketChat c{};
    c.player_id = (uint8_t)id;
    c.chat_type = type;
    size_t n = rules_clean_text(text, c.text, sizeof(c.text) < 201 ? sizeof(c.text) : 201);
    if (n == 0)
        return;
    // A command goes to the server alone: never logged as chat or relayed.
    if (!p->bot && moderation_chat(id, c.text))
        return;
    LOG_INFO("%s chat %s: %s", type == CHAT_TEAM ? "team" : "global", p->name, c.text);
    uint8_t buf[NETWORK_PACKET_MAX];
    size_t len = network_encode(c, buf);
    for (int other = 0; other < 256; other++) {
        const server_player& o = server_players[other];
        if (o.stage >= STAGE_CHOOSING && (type == CHAT_ALL || o.team == p->team))
            net_send_raw(other, {buf, len});
    }
}

void chat_system(const char* text) {
    PacketChat c{};
    c.player_id = 0;
    c.chat_type = CHAT_SYSTEM;
    snprintf(c.text, sizeof(c.text), "%s", text);
    net_broadcast(c);
    LOG_INFO("system message: %s", text);
}
