// Fuzzes the server's own files; the first byte picks which. Odd: the
// config file (server.ini through the option parser): every problem is a
// message that names the file, and a password it took fits the limit.
// Even: the ban list (bans.txt): what was read, written back (a ban added
// and lifted again rewrites the file) and read again is the same list.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bans.h"
#include "fuzz_support.h"
#include "options.h"

namespace {

constexpr int64_t FUZZ_NOW = 1798871292;
constexpr uint32_t FUZZ_ADDED = 0x7F000001;  // 127.0.0.1, added and lifted by the target

void fuzz_config(const uint8_t* data, size_t size) {
    fuzz_write_file("server.ini", data, size);
    const char* argv[] = {"quarrytide-server", "--config", "server.ini"};
    options_result result;
    std::vector<std::string> errors;
    options_parse(3, argv, &result, &errors);
    for (const std::string& e : errors)
        if (e.compare(0, 11, "server.ini:") != 0)
            abort();
    if (result.admin_password.size() > 64)
        abort();
    for (const options_map& m : result.maps)
        if (m.name.empty() || m.name.size() > 32 || m.path.size() > 255)
            abort();
}

bool fuzz_same(const bans_entry& a, const bans_entry& b) {
    return a.network == b.network && a.bits == b.bits && a.until == b.until && a.reason == b.reason;
}

void fuzz_bans(const uint8_t* data, size_t size) {
    fuzz_write_file("bans.txt", data, size);
    bans_load("bans.txt", FUZZ_NOW);
    std::vector<bans_entry> first;
    for (const bans_entry& e : bans_list())
        if (!(e.network == FUZZ_ADDED && e.bits == 32))
            first.push_back(e);
    bans_add(FUZZ_ADDED, 32, 0, "fuzz", FUZZ_NOW);
    bans_remove(FUZZ_ADDED, 32, FUZZ_NOW);
    bans_load("bans.txt", FUZZ_NOW);
    const std::vector<bans_entry>& again = bans_list();
    if (again.size() != first.size())
        abort();
    for (size_t i = 0; i < first.size(); i++)
        if (!fuzz_same(first[i], again[i]))
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Once, on the first run: the files are written in a private folder.
    static const bool in_private_dir = (fuzz_enter_private_dir(), true);
    (void)in_private_dir;
    if (size == 0)
        return 0;
    if (data[0] & 1)
        fuzz_config(data + 1, size - 1);
    else
        fuzz_bans(data + 1, size - 1);
    return 0;
}
