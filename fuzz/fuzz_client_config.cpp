// Fuzzes config.ini: the input is the file. Whatever it holds, reading it
// leaves every text setting and binding name terminated inside its field,
// and by its second save the client's own file has settled: reading and
// writing it again gives the same bytes. (The first save may still change
// the meaning: a duplicate key's later line keeps its text while the first
// takes the setting, and a name cut to 31 characters can end in blanks
// that the next read trims.)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"
#include "file.h"
#include "fuzz_support.h"

namespace {

void fuzz_check_terminated(const char* text, size_t capacity) {
    if (strnlen(text, capacity) >= capacity)
        abort();
}

void fuzz_check_settings(const config_settings& s) {
    fuzz_check_terminated(s.name, sizeof(s.name));
    fuzz_check_terminated(s.master_list_url, sizeof(s.master_list_url));
    fuzz_check_terminated(s.master_list_fallback_url, sizeof(s.master_list_fallback_url));
    fuzz_check_terminated(s.version_check_url, sizeof(s.version_check_url));
    fuzz_check_terminated(s.news_url, sizeof(s.news_url));
    fuzz_check_terminated(s.download_url, sizeof(s.download_url));
    fuzz_check_terminated(s.lan_broadcast_address, sizeof(s.lan_broadcast_address));
    for (int i = 0; i < list_size(&config_bindings); i++)
        fuzz_check_terminated(((config_key_binding*)list_get(&config_bindings, i))->name,
                              sizeof(config_key_binding::name));
    for (int i = 0; i < list_size(&config_entries); i++) {
        auto* e = (config_entry*)list_get(&config_entries, i);
        fuzz_check_terminated(e->section, sizeof(e->section));
        fuzz_check_terminated(e->name, sizeof(e->name));
        fuzz_check_terminated(e->value, sizeof(e->value));
    }
}

// Reads config.ini from the defaults, writes it back and returns the file.
std::string fuzz_load_and_write(void) {
    config_defaults();
    config_load();
    fuzz_check_settings(settings);
    config_write();
    size_t length = 0;
    char* text = file_load("config.ini", &length);
    std::string out(text, length);
    free(text);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzz_enter_private_dir();
        ready = true;
    }
    fuzz_write_file("config.ini", data, size);
    fuzz_load_and_write();
    std::string second = fuzz_load_and_write();
    std::string third = fuzz_load_and_write();
    if (second != third)
        abort();
    return 0;
}
