// The flag atlas: one 18 x 12 cell per country code, 14 per row, in the
// byte order of the codes, and an "unknown" cell at (0, 240). Each flag is a
// few drawing statements in data/flags.txt.
#include <cstring>

#include "assetgen.h"
#include "log.h"

// The position in this list is the position in the atlas: "BA" is number 17, so it sits in column
// 3 of row 1, at pixel (54, 12). Adding or removing a code moves each cell after it.
const char* const flag_codes[FLAG_COUNT] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU",
    "AW", "AX", "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM",
    "BN", "BO", "BR", "BS", "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG",
    "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CS", "CU", "CV", "CX", "CY", "CZ",
    "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI",
    "FJ", "FK", "FM", "FO", "FR", "FX", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI",
    "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN",
    "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM",
    "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA",
    "LAN", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD",
    "ME", "MF", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT",
    "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO",
    "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM", "PN",
    "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW", "SA", "SB", "SC",
    "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "ST", "SV",
    "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TP",
    "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE",
    "VG", "VI", "VN", "VU", "WF", "WS", "XT", "YE", "YT", "YU", "ZA", "ZM", "ZW",
};

constexpr int FLAG_UNKNOWN_X = 0;
// The listed codes fill 18 rows and end at y = 216, so the cell at 240 is clear of them and still
// ends inside the 256 pixel atlas.
constexpr int FLAG_UNKNOWN_Y = 240;

// Returns -1 for a code that is not listed. flaggen_cell reads a negative index as the unknown
// cell, so the caller has to tell the two apart.
static int flaggen_index(std::string_view code) {
    for (int i = 0; i < FLAG_COUNT; i++) {
        if (code == flag_codes[i])
            return i;
    }
    return -1;
}

// Origin and clip describe the same cell: statements draw from (0, 0) in the flag's own pixels,
// and nothing they draw can reach a neighbouring flag.
static raster_view flaggen_cell(int index) {
    int x = index < 0 ? FLAG_UNKNOWN_X : index % FLAG_PER_ROW * FLAG_W;
    int y = index < 0 ? FLAG_UNKNOWN_Y : index / FLAG_PER_ROW * FLAG_H;
    return raster_view{(float)x, (float)y, x, y, x + FLAG_W, y + FLAG_H};
}

// Tests only the form of the word. Capitals set codes apart from the drawing statements, which are
// lower case; whether a code exists is decided by flaggen_index.
static bool flaggen_is_code(std::string_view t) {
    if (t == "unknown")
        return true;
    if (t.size() < 2 || t.size() > 3)
        return false;
    for (char c : t)
        if (c < 'A' || c > 'Z')
            return false;
    return true;
}

// "CODE statement; statement; ..." with the first statement on the code's line.
bool flaggen_run(script* s, const std::string& out_path, imagegen_context* ctx) {
    raster atlas = raster_make(256, 256);
    colour_table colours;
    bool drawn[FLAG_COUNT] = {};
    bool unknown_drawn = false;
    int current = -2;  // -2 none yet, -1 the unknown cell
    script_line l;
    while (script_next(s, &l)) {
        int first = 0;
        if (l.tokens[0] == "color") {
            uint32_t c;
            // Only a wrong number of words is reported here; a value that does not parse defines
            // nothing.
            if (l.count == 3 && colour_parse(s, nullptr, l.tokens[2], &c))
                colour_define(&colours, l.tokens[1], c);
            else if (l.count != 3)
                script_error(s, "color needs a name and a hex value");
            continue;
        }
        if (flaggen_is_code(l.tokens[0])) {
            current = l.tokens[0] == "unknown" ? -1 : flaggen_index(l.tokens[0]);
            // An unlisted code also gives -1, so the word itself is checked again. Setting current
            // back to -2 stops the statements after it from landing in the unknown cell.
            if (current == -1 && l.tokens[0] != "unknown") {
                script_error(s, "'%.*s' is not in the country list", (int)l.tokens[0].size(), l.tokens[0].data());
                current = -2;
                continue;
            }
            bool* mark = current < 0 ? &unknown_drawn : &drawn[current];
            // A repeated flag is still drawn over the first, but the error keeps the atlas from
            // being written.
            if (*mark)
                script_error(s, "flag '%.*s' drawn twice", (int)l.tokens[0].size(), l.tokens[0].data());
            *mark = true;
            first = 1;
            // A code alone on its line only selects the cell. It must stop here, because
            // imagegen_statement reads the token at first without a check.
            if (l.count == 1)
                continue;
        }
        if (current == -2) {
            script_error(s, "drawing statement before a country code");
            continue;
        }
        raster_view cell = flaggen_cell(current);
        // The result is not needed: errors add up in s->errors, which decides at the end whether
        // the atlas is saved.
        imagegen_statement(s, &colours, &l, first, &atlas, &cell, ctx);
    }
    // Each listed code needs a drawing, so adding one to the list without a flag in the data fails
    // the run.
    for (int i = 0; i < FLAG_COUNT; i++) {
        if (!drawn[i])
            script_error(s, "no flag for '%s'", flag_codes[i]);
    }
    if (!unknown_drawn)
        script_error(s, "no 'unknown' flag");
    // A broken atlas is left out, so the game reports it missing.
    return s->errors == 0 && imagegen_encode(&atlas, out_path);
}
