// Fuzzes font loading through font_find: the input (after one byte for the
// size asked for) is "fonts/Fixedsys.ttf". A usable font bakes into an atlas
// within the GPU's limit whose bytes the upload reads in full; an unusable
// one is refused once and draws nothing.
#include <cstdint>
#include <cstdlib>

#include "font.h"
#include "fuzz_gl_stub.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzz_enter_private_dir();
        fuzz_gl_max_texture_size = 64;  // small atlases: the checks run before any baking
        font_init();
        ready = true;
    }
    if (size < 1)
        return 0;
    fuzz_write_file("fonts/Fixedsys.ttf", data + 1, size - 1);
    font_free();
    font_use(FONT_FIXEDSYS);
    float points = 6.0f + data[0] % 48;
    font* f = font_find(points);
    if (f && (f->width > fuzz_gl_max_texture_size || f->height > fuzz_gl_max_texture_size))
        abort();
    font_width(points, "The quick brown fox \x7f\x80\xff jumps");
    return 0;
}
