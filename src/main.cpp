#include "main.h"

#include <cstdio>
#include <cstring>

#include "log.h"
#include "window_clock.h"

int fps = 0;
int binding_states[64];
char chat_lines[2][10][256];
int chat_line_color[2][10];
float chat_line_time[2][10];
char notice_text[256];
float notice_time = 0;
float notice_duration = 0;
float main_fog_color[4] = {0.5f, 0.9098f, 1.0f, 1.0f};

void chat_push(int channel, int color, const char* text) {
    for (int i = 9; i > 1; i--) {
        memcpy(chat_lines[channel][i], chat_lines[channel][i - 1], 256);
        chat_line_color[channel][i] = chat_line_color[channel][i - 1];
        chat_line_time[channel][i] = chat_line_time[channel][i - 1];
    }
    snprintf(chat_lines[channel][1], 256, "%s", text);
    chat_line_color[channel][1] = color;
    chat_line_time[channel][1] = window_clock();
    if (channel == 0)
        LOG_INFO("%s", text);
}

void notice_show(const char* text, float seconds) {
    snprintf(notice_text, sizeof(notice_text), "%s", text);
    notice_time = window_clock();
    notice_duration = seconds;
}

void draw_frame(float dt) {}

void main_exit(void) {}

int main_run(int argc, char** argv) {
    LOG_INFO("Game started!");
    return 0;
}
