// Input routing from the window library's callbacks to `keys` and the
// active screen, screen changes, typed text, the chat store, the web opener.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "hud.h"
#include "input.h"
#include "main.h"
#include "unit/spine_fixtures.h"
#include "window.h"
#include "window_clock.h"
#include "test_time.h"

namespace {

// What the probe screen received, one text per call.
std::vector<std::string> probe_calls;

// The recorded order is binding id, action, modifiers, key code: "key 1 1 0 87" is binding 1
// pressed without modifiers by W.
void probe_key(int key, int action, int mods, int code) {
    probe_calls.push_back("key " + std::to_string(key) + " " + std::to_string(action) + " " +
                          std::to_string(mods) + " " + std::to_string(code));
}
void probe_button(int button, int action, int mods) {
    probe_calls.push_back("button " + std::to_string(button) + " " + std::to_string(action) + " " +
                          std::to_string(mods));
}
// Cuts the position to whole numbers, while the wheel text keeps the six decimals of
// std::to_string; expected texts must follow suit.
void probe_pointer(double x, double y) {
    probe_calls.push_back("pointer " + std::to_string((int)x) + " " + std::to_string((int)y));
}
void probe_wheel(double y) {
    probe_calls.push_back("wheel " + std::to_string(y));
}
// Notes whether hud_active already points at this screen when init runs, which is the only moment
// the order inside hud_change can be seen.
void probe_init(void) {
    probe_calls.push_back(std::string("init active=") + (hud_active && hud_active->init == probe_init ? "self" : "other"));
}

// The slots are filled by position: init comes first, and the four input slots are key, pointer,
// button and wheel. Reordering the fields of hud would misroute these probes.
hud probe_screen = {nullptr, nullptr, nullptr, probe_key, probe_pointer, probe_button, probe_wheel, 0, 0};
hud probe_screen_with_init = {probe_init, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0};

struct SpineInput : testing::Test {
    spine_temp_dir dir;

    // Bindings, key states, chat and the active screen are globals that outlive a test. No
    // config.ini exists in the new directory, so the default bindings apply.
    void SetUp() override {
        config_defaults();
        config_load();
        input_reset();
        memset(main_chat.lines, 0, sizeof(main_chat.lines));
        input_set_text_entry(0);
        hud_active = &probe_screen;
        probe_calls.clear();
    }
    // Enters through the window library's key callback, so the tests cover the whole path from key
    // code to screen. The callback takes action and modifiers after a scancode, here 0.
    void key(int code, int action, int mods = 0) {
        window_on_key(nullptr, code, 0, action, mods);
    }
};

TEST_F(SpineInput, BoundKeysSetStatesAndReachTheScreen) {
    key(GLFW_KEY_W, GLFW_PRESS);
    EXPECT_EQ(input_binding_held(1), 1);
    key(GLFW_KEY_W, GLFW_REPEAT);
    EXPECT_EQ(input_binding_held(1), 1);
    // Shift is bit 1 and Control bit 2, which together give the 3 in the last expected text. The
    // modifiers do not keep the release from reaching binding 1.
    key(GLFW_KEY_W, GLFW_RELEASE, GLFW_MOD_SHIFT | GLFW_MOD_CONTROL);
    EXPECT_EQ(input_binding_held(1), 0);
    // Screens get the library's own action values and modifier bits.
    EXPECT_EQ(probe_calls, (std::vector<std::string>{"key 1 1 0 87", "key 1 2 0 87", "key 1 0 3 87"}));
}

// The binding lookup gives -1 for X, but the screen receives 0, so 0 cannot serve as a real
// binding id. The raw code 88 still tells the screen which key it was.
TEST_F(SpineInput, UnboundKeyReachesOnlyTheScreenWithIdZero) {
    key(GLFW_KEY_X, GLFW_PRESS, GLFW_MOD_ALT);
    key(GLFW_KEY_X, GLFW_RELEASE);
    EXPECT_EQ(probe_calls, (std::vector<std::string>{"key 0 1 4 88", "key 0 0 0 88"}));
    for (int id = 0; id < INPUT_BINDINGS; id++)
        EXPECT_EQ(input_binding_held(id), 0);
}

// Follows one toggle through the steps: the first press turns it on, release and repeat leave it,
// a press with the chat line open is ignored, and the next press with the line closed turns it
// off.
TEST_F(SpineInput, TogglesFlipOnPressOnlyAndNotWhileTyping) {
    struct {
        int chat_open;
        int action;
        int expected;
    } const steps[] = {
        {0, GLFW_PRESS, 1},   {0, GLFW_RELEASE, 1}, {0, GLFW_REPEAT, 1}, {1, GLFW_PRESS, 1},
        {1, GLFW_RELEASE, 1}, {0, GLFW_PRESS, 0},   {0, GLFW_RELEASE, 0},
    };
    int step = 0;
    for (const auto& s : steps) {
        input_set_text_entry(s.chat_open);
        key(GLFW_KEY_M, s.action);
        EXPECT_EQ(input_binding_held(32), s.expected) << "step " << step;
        step++;
    }
    // A held key follows the key while typing too.
    input_set_text_entry(1);
    // Binding 23 is a held key, so it is set even with the line open. Ignoring held keys while
    // typing would also lose their releases and leave them stuck down.
    key(GLFW_KEY_T, GLFW_PRESS);
    EXPECT_EQ(input_binding_held(23), 1);
}

TEST_F(SpineInput, ScreenChangeClearsTogglesAndRunsInitLast) {
    key(GLFW_KEY_M, GLFW_PRESS);
    key(GLFW_KEY_F6, GLFW_PRESS);
    key(GLFW_KEY_W, GLFW_PRESS);
    hud_change(&hud_controls);
    EXPECT_EQ(hud_active, &hud_controls);
    EXPECT_EQ(input_binding_held(32), 0);
    EXPECT_EQ(input_binding_held(39), 0);
    EXPECT_EQ(input_binding_held(1), 1) << "held keys are not toggles";

    probe_calls.clear();
    hud_change(&probe_screen_with_init);
    // The new screen is made active before its init runs, and init runs once. An init that looks
    // at hud_active therefore sees its own screen.
    EXPECT_EQ(probe_calls, (std::vector<std::string>{"init active=self"}));
}

// The program's codes differ from GLFW's: a press is 0 and a release 1, right is 2 and middle 1.
// Modifiers shrink to a flag, so Super with Alt arrives as 1 just as Shift does. Extra buttons
// such as 4 and 8 act as the left one.
TEST_F(SpineInput, MouseEventsUseProgramCodes) {
    struct {
        int button, action, mods;
        const char* expected;
    } const cases[] = {
        {GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, "button 0 0 0"},
        {GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0, "button 0 1 0"},
        {GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, GLFW_MOD_SHIFT, "button 2 0 1"},
        {GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS, GLFW_MOD_SUPER | GLFW_MOD_ALT, "button 1 0 1"},
        {GLFW_MOUSE_BUTTON_4, GLFW_PRESS, 0, "button 0 0 0"},
        {GLFW_MOUSE_BUTTON_8, GLFW_RELEASE, 0, "button 0 1 0"},
    };
    for (const auto& c : cases) {
        probe_calls.clear();
        window_on_mouse_button(nullptr, c.button, c.action, c.mods);
        EXPECT_EQ(probe_calls, (std::vector<std::string>{c.expected})) << c.expected;
    }
    probe_calls.clear();
    // Sideways scrolling still calls the wheel slot, with 0, because just the vertical amount is
    // passed on.
    on_mouse_scroll(nullptr, 3.0, 0.0);
    on_mouse_scroll(nullptr, 0.0, -1.0);
    on_mouse_move(nullptr, 640.0, 12.0);
    EXPECT_EQ(probe_calls, (std::vector<std::string>{"wheel 0.000000", "wheel -1.000000", "pointer 640 12"}));

    // A screen without the slot is skipped.
    hud_active = &probe_screen_with_init;
    on_mouse_scroll(nullptr, 0.0, 1.0);
    window_on_mouse_button(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    key(GLFW_KEY_X, GLFW_PRESS);
    // Still the three calls from before: the null wheel, button and key slots were passed over
    // without a crash or a record.
    EXPECT_EQ(probe_calls.size(), 3u);
}

// A press is tested where the pointer was when it happened: the last cursor
// event before it, whatever the screen saw in its last frame.
TEST_F(SpineInput, ThePointerIsWhereTheLastCursorEventLeftIt) {
    // Starts at -1 so that the zeros below prove both values were written. Before the first cursor
    // event the pointer is at 0, 0.
    double x = -1, y = -1;
    input_pointer(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    on_mouse_move(nullptr, 310.5, 77.0);
    on_mouse_move(nullptr, 20.0, 590.25);
    input_pointer(&x, &y);
    EXPECT_EQ(x, 20.0);
    EXPECT_EQ(y, 590.25);
}

// A readable name for every kind of key, as the controls screen and the
// overview's controls table show them.
TEST_F(SpineInput, KeyNamesForEveryKindOfKey) {
    struct {
        int key;
        const char* name;
    } const cases[] = {
        {GLFW_KEY_W, "W"},                 {GLFW_KEY_A, "A"},
        {GLFW_KEY_Z, "Z"},                 {GLFW_KEY_0, "0"},
        {GLFW_KEY_9, "9"},                 {GLFW_KEY_COMMA, ","},
        {GLFW_KEY_BACKSLASH, "\\"},        {GLFW_KEY_GRAVE_ACCENT, "`"},
        {GLFW_KEY_SPACE, "Space"},         {GLFW_KEY_ESCAPE, "Escape"},
        {GLFW_KEY_TAB, "Tab"},             {GLFW_KEY_ENTER, "Enter"},
        {GLFW_KEY_BACKSPACE, "Backspace"}, {GLFW_KEY_DELETE, "Delete"},
        {GLFW_KEY_PAGE_DOWN, "Page Down"}, {GLFW_KEY_CAPS_LOCK, "Caps Lock"},
        {GLFW_KEY_UP, "Up Arrow"},         {GLFW_KEY_LEFT, "Left Arrow"},
        {GLFW_KEY_F1, "F1"},               {GLFW_KEY_F5, "F5"},
        {GLFW_KEY_F12, "F12"},             {GLFW_KEY_F25, "F25"},
        {GLFW_KEY_KP_0, "Keypad 0"},       {GLFW_KEY_KP_9, "Keypad 9"},
        {GLFW_KEY_KP_ADD, "Keypad +"},     {GLFW_KEY_KP_SUBTRACT, "Keypad -"},
        {GLFW_KEY_KP_ENTER, "Keypad Enter"}, {GLFW_KEY_LEFT_SHIFT, "Left Shift"},
        {GLFW_KEY_RIGHT_CONTROL, "Right Ctrl"}, {GLFW_KEY_LEFT_ALT, "Left Alt"},
        {GLFW_KEY_RIGHT_SUPER, "Right Super"}, {GLFW_KEY_MENU, "Menu"},
        {GLFW_KEY_UNKNOWN, "?"},           {0, "?"},
        {5000, "?"},                       {GLFW_KEY_F25 + 1, "?"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(input_key_name(c.key), c.name) << c.key;
    // Every key of the default bindings has a name, and the names are short
    // enough for the controls screen's fields (14 characters).
    for (int i = 0; i < list_size(&config_bindings); i++) {
        auto* b = (config_key_binding*)list_get(&config_bindings, i);
        // SetUp loaded no file, so these are the default keys, fixed bindings included.
        EXPECT_STRNE(input_key_name(b->key), "?") << b->key;
    }
    // Walks through the gaps between key codes too, so the lookup has to cope with numbers that
    // belong to no key.
    for (int key = GLFW_KEY_SPACE; key <= GLFW_KEY_LAST; key++)
        EXPECT_LE(strlen(input_key_name(key)), 14u) << key;
}

TEST_F(SpineInput, TypedCharactersFillTheChatLineUpTo128) {
    on_char(nullptr, 'a');
    EXPECT_STREQ(main_chat.lines[0][0], "") << "nothing is typed while the line is closed";
    input_set_text_entry(1);
    on_char(nullptr, 0xE9);     // é in Latin-1: one byte
    // 0x1F0E9 & 0xFF is 0xE9, so this adds the same byte as the line before.
    on_char(nullptr, 0x1F0E9);  // only the low 8 bits are kept
    EXPECT_STREQ(main_chat.lines[0][0], "\xE9\xE9");
    // Two characters are already there, so 126 of these fit and the other 14 are dropped without
    // disturbing the line.
    for (int i = 0; i < 140; i++)
        on_char(nullptr, 'x');
    EXPECT_EQ(strlen(main_chat.lines[0][0]), 128u);
}

TEST_F(SpineInput, ChatPushShiftsSlotsAndLogsOnlyTheChat) {
    window_clock_set(5);
    spine_stderr_capture capture;
    // Slot 1 takes the newest line and pushes the others up to slot 9. Ten messages therefore lose
    // the first: message 10 ends in slot 1 and message 2 in slot 9.
    for (int i = 1; i <= 10; i++)
        main_chat_push(0, i, ("message " + std::to_string(i)).c_str());
    main_chat_push(1, 77, "kill feed line");
    // A channel number out of range must be ignored, not used as an index into the arrays.
    main_chat_push(2, 1, "no such channel");
    std::string log = capture.text();

    EXPECT_STREQ(main_chat.lines[0][1], "message 10");
    EXPECT_EQ(main_chat.color[0][1], 10);
    EXPECT_STREQ(main_chat.lines[0][9], "message 2");
    EXPECT_EQ(main_chat.color[0][9], 2);
    // At least 5, not exactly 5, because the clock may move on between being set and being read.
    EXPECT_GE(main_chat.time[0][9], 5.0f);
    EXPECT_STREQ(main_chat.lines[0][0], "") << "slot 0 is the typed line";
    EXPECT_STREQ(main_chat.lines[1][1], "kill feed line");
    EXPECT_EQ(main_chat.color[1][1], 77);

    EXPECT_NE(log.find("INFO  src/main:"), std::string::npos) << log;
    EXPECT_NE(log.find(": message 10\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("kill feed line"), std::string::npos) << log;

    std::string long_text(400, 'z');
    main_chat_push(0, 1, long_text.c_str());
    // Long text is cut to 255 characters, not refused.
    EXPECT_EQ(strlen(main_chat.lines[0][1]), 255u);
}

TEST_F(SpineInput, NoticeKeepsTextTimeAndDuration) {
    window_clock_set(3);
    main_notice_show("Server full", 10);
    EXPECT_STREQ(main_notice.text, "Server full");
    // A lower bound, since time can pass after the clock was set.
    EXPECT_GE(main_notice.time, 3.0f);
    EXPECT_EQ(main_notice.duration, 10.0f);
}

// PATH as it was before the test, put back when the test ends.
struct spine_path_guard {
    // A copy, not the pointer from getenv, which setenv may make invalid.
    std::string saved = getenv("PATH") ? getenv("PATH") : "";
    // As a destructor this also runs when a failed assertion leaves the test early, so later tests
    // still find their programs.
    ~spine_path_guard() { setenv("PATH", saved.c_str(), 1); }
};

// The opener gets the address as one argument: shell text in it stays text.
TEST_F(SpineInput, WebPageOpensWithoutAShell) {
    spine_path_guard path_guard;
    std::filesystem::create_directory("bin");
    spine_write_file("bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> \"$PWD/opened\"\necho >> \"$PWD/opened\"\n");
    chmod("bin/xdg-open", 0755);
    // The new directory goes in front so that this opener is found before an installed one, while
    // the rest of PATH still supplies the tools the script needs.
    std::string path = (dir.path / "bin").string() + ":" + getenv("PATH");
    setenv("PATH", path.c_str(), 1);

    std::string url = "http://127.0.0.1/news/?a=1;touch pwned&b=$(touch pwned2)`touch pwned3`";
    // Empty and null addresses must start nothing; a start would add a record of its own to the
    // file.
    window_open_url("");
    window_open_url(nullptr);
    window_open_url(url.c_str());
    std::string opened;
    auto end = std::chrono::steady_clock::now() + test_time(std::chrono::seconds(10));
    // The opener runs as a separate process, so the file may be absent or half written at first.
    // Waiting for the line break avoids comparing a partial record.
    while (opened.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        opened = spine_read_file("opened");
    }
    // The leading 1 shows that the address arrived as a single argument, with its spaces,
    // semicolon and backquotes untouched.
    EXPECT_EQ(opened, "1|" + url + "|\n");
    // A shell would have run the touch commands and left these files in the working directory.
    for (const char* name : {"pwned", "pwned2", "pwned3"})
        EXPECT_FALSE(std::filesystem::exists(name)) << name;
}

TEST_F(SpineInput, MissingOpenerIsOnlyAWarning) {
    spine_path_guard path_guard;
    // PATH holds nothing but the temporary directory, which has no opener in it, so starting one
    // must fail whatever the machine has installed.
    setenv("PATH", dir.path.c_str(), 1);
    spine_stderr_capture capture;
    window_open_url("http://127.0.0.1/download");
    // The log is read right after the call, so the failed start has to be noticed before
    // window_open_url returns.
    EXPECT_NE(capture.text().find("WARN  src/window"), std::string::npos);
}

}  // namespace
