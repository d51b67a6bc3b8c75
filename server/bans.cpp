/*
 * Keeps a list of banned addresses and networks in memory and mirrors it in a text file. Loading
 * parses the file line by line into the list; adding or lifting a ban changes the list first and
 * then writes the whole file anew from it, so the list is what counts while the server runs.
 * Lookups read only the list and skip bans whose time has passed, without erasing them. The
 * address and time parsers and their text counterparts form pairs, so what is saved can be loaded
 * again. Nothing here takes a lock, so calls must not overlap between threads.
 */
#include "bans.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "log.h"

// Program lifetime: the list and the file it is kept in (empty: none).
static std::vector<bans_entry> bans_entries;
static std::string bans_path;

// For 24 bits, 0xFFFFFFFF >> 24 is 0xFF and its complement 0xFFFFFF00. Shifting a 32-bit value by
// 32 is undefined in C++, hence the separate case.
static uint32_t bans_mask(uint8_t bits) {
    return bits >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
}

bool bans_parse_address(const char* text, uint32_t* network, uint8_t* bits) {
    unsigned a[4];
    char tail[8] = "";
    int n = 0;
    if (!text || sscanf(text, "%3u.%3u.%3u.%3u%n", &a[0], &a[1], &a[2], &a[3], &n) != 4)
        return false;
    // Three digits still allow up to 999, which would spill into the neighbouring byte when
    // shifted.
    for (unsigned v : a)
        if (v > 255)
            return false;
    // Digits only: sscanf would take "+1" or " 1" for a number.
    for (const char* c = text; c < text + n; c++)
        if (!(*c >= '0' && *c <= '9') && *c != '.')
            return false;
    // Copying cuts off a long tail, so the length is tested on the original text before the copy
    // is compared.
    snprintf(tail, sizeof(tail), "%s", text + n);
    if (strlen(text + n) >= sizeof(tail))
        return false;
    if (tail[0] == 0)
        *bits = 32;
    else if (strcmp(tail, "/24") == 0)
        *bits = 24;
    else if (strcmp(tail, "/32") == 0)
        *bits = 32;
    else
        return false;
    *network = (a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3]) & bans_mask(*bits);
    return true;
}

std::string bans_address_text(uint32_t network, uint8_t bits) {
    char text[24];
    snprintf(text, sizeof(text), "%u.%u.%u.%u%s", network >> 24, network >> 16 & 255, network >> 8 & 255,
             network & 255, bits == 24 ? "/24" : "");
    return text;
}

std::string bans_time_text(int64_t until) {
    if (until == 0)
        return "never";
    time_t t = (time_t)until;
    struct tm utc;
    char text[32];
    if (!gmtime_r(&t, &utc) || !strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc))
        return "never";
    return text;
}

// The reverse of bans_time_text; the text must end right after the Z.
static bool bans_parse_time(const char* text, int64_t* out) {
    if (strcmp(text, "never") == 0) {
        *out = 0;
        return true;
    }
    struct tm utc = {};
    const char* end = strptime(text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (!end || *end)
        return false;
    // timegm reads the fields as UTC whatever the server's time zone. Zero is refused because it
    // would mean a ban for good, and -1 is how timegm reports failure.
    time_t t = timegm(&utc);
    if (t <= 0)
        return false;
    *out = t;
    return true;
}

// One line of the file: the address, the time and the reason after them.
static bool bans_parse_line(const std::string& line, bans_entry* e) {
    char address[32], until[32];
    int used = 0;
    if (sscanf(line.c_str(), "%31s %31s %n", address, until, &used) != 2)
        return false;
    if (!bans_parse_address(address, &e->network, &e->bits) || !bans_parse_time(until, &e->until))
        return false;
    e->reason = line.substr((size_t)used);
    while (!e->reason.empty() && (e->reason.back() == ' ' || e->reason.back() == '\r'))
        e->reason.pop_back();
    for (char c : e->reason)
        if ((unsigned char)c < 32)
            return false;
    // The same limit to which bans_add cuts a reason, so a saved reason is not refused for its
    // length at the next load.
    return e->reason.size() <= 200;
}

// The end time itself is already outside the ban: with until 1000 it holds at 999 and is over at
// 1000.
static bool bans_expired(const bans_entry& e, int64_t now) {
    return e.until != 0 && e.until <= now;
}

static void bans_drop_expired(int64_t now) {
    std::erase_if(bans_entries, [&](const bans_entry& e) { return bans_expired(e, now); });
}

void bans_reset(void) {
    bans_entries.clear();
    bans_path.clear();
}

void bans_load(const char* path, int64_t now) {
    bans_reset();
    // Remembered even if the file does not exist yet, so that the first bans_add creates it.
    bans_path = path ? path : "";
    FILE* f = bans_path.empty() ? nullptr : fopen(path, "r");
    if (!f) {
        if (!bans_path.empty() && errno != ENOENT)
            LOG_ERROR("bans: cannot read %s: %s", path, strerror(errno));
        return;
    }
    char buffer[512];
    int number = 0;
    while (fgets(buffer, sizeof(buffer), f)) {
        number++;
        std::string line = buffer;
        // The last line may lack its newline; reaching the end of the file tells it apart from a
        // line too long for the buffer.
        bool whole = !line.empty() && line.back() == '\n';
        if (whole)
            line.pop_back();
        else if (!feof(f)) {
            // The rest of an overlong line is not a line of its own.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
        }
        // Blank and comment lines are skipped only after an overlong line has been read to its
        // end, so the tail of a long comment is not taken for a ban.
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        bans_entry e;
        if ((!whole && !feof(f)) || !bans_parse_line(line.substr(start), &e)) {
            LOG_ERROR("bans: %s:%d is not ADDRESS[/24] UNTIL REASON: dropped", path, number);
            continue;
        }
        // An expired ban leaves only the memory here; its line stays in the file until the next
        // save.
        if (!bans_expired(e, now))
            bans_entries.push_back(e);
    }
    fclose(f);
    LOG_INFO("bans: %zu in %s", bans_entries.size(), path);
}

// Write, flush to the disk, then rename over the old file: a crash leaves
// the old list or the new one, never half of one.
static bool bans_save(void) {
    // Without a file the bans live in memory only, which counts as success.
    if (bans_path.empty())
        return true;
    std::string text = "# Bans of this server, one a line: ADDRESS[/24] UNTIL REASON, UNTIL in UTC or never.\n"
                       "# Rewritten whenever a ban is added or lifted.\n";
    for (const bans_entry& e : bans_entries)
        text += bans_address_text(e.network, e.bits) + " " + bans_time_text(e.until) + " " + e.reason + "\n";
    // In the same folder as the real file, because rename cannot replace a file across file
    // systems.
    std::string temp = bans_path + ".new";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < text.size();) {
        // write may take only part of the text, so each pass goes on from what is done.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        done += ok ? (size_t)n : 0;
    }
    // The data must be on the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    ok = ok && rename(temp.c_str(), bans_path.c_str()) == 0;
    if (!ok) {
        LOG_ERROR("bans: cannot write %s: %s", bans_path.c_str(), strerror(errno));
        unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    size_t slash = bans_path.rfind('/');
    // "data/bans.txt" gives "data", "/bans.txt" gives "/", and a bare file name the current
    // folder.
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : bans_path.substr(0, slash);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// The earliest entry in the list wins when an address and its /24 are both banned. The pointer
// leads into the vector, so don't keep it past the next load, reset, add or remove.
const bans_entry* bans_find(uint32_t address, int64_t now) {
    for (const bans_entry& e : bans_entries)
        if (!bans_expired(e, now) && (address & bans_mask(e.bits)) == e.network)
            return &e;
    return nullptr;
}

bool bans_add(uint32_t network, uint8_t bits, int64_t until, const std::string& reason, int64_t now) {
    // bans_find compares with the stored network exactly, so host bits left in would make the ban
    // match nobody.
    network &= bans_mask(bits);
    bans_drop_expired(now);
    std::erase_if(bans_entries, [&](const bans_entry& e) { return e.network == network && e.bits == bits; });
    // One line of the file each: no line breaks or other control bytes.
    std::string text = reason.substr(0, 200);
    for (char& c : text)
        if ((unsigned char)c < 32)
            c = ' ';
    bans_entries.push_back({network, bits, until, text});
    return bans_save();
}

bool bans_remove(uint32_t network, uint8_t bits, int64_t now) {
    network &= bans_mask(bits);
    bans_drop_expired(now);
    // Counted after the expired bans are gone, so lifting one that has run out returns false.
    size_t before = bans_entries.size();
    std::erase_if(bans_entries, [&](const bans_entry& e) { return e.network == network && e.bits == bits; });
    if (bans_entries.size() == before)
        return false;
    bans_save();
    return true;
}

// The live list, not a copy: it may still hold expired bans, and any change to the list
// invalidates iterators into it.
const std::vector<bans_entry>& bans_list(void) {
    return bans_entries;
}
