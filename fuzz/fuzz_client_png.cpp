// Fuzzes image loading through texture_load: the input is a PNG file (after
// two bytes choosing the GPU's size limit and whether it takes sizes that
// are not powers of two). A file that loads gives an image within the limit
// whose pixels the upload reads in full; one that does not leaves the
// texture as it was.
#include <cstdint>
#include <cstdlib>

#include "fuzz_gl_stub.h"
#include "fuzz_support.h"
#include "texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzz_enter_private_dir();
        ready = true;
    }
    if (size < 2)
        return 0;
    fuzz_gl_max_texture_size = 16 << (data[0] % 5);  // 16 .. 256
    fuzz_gl_extensions = data[1] & 1 ? "GL_ARB_texture_non_power_of_two" : "";
    fuzz_write_file("image.png", data + 2, size - 2);
    texture t = {};
    texture_load(&t, "image.png");
    if (t.pixels) {
        if ((int)t.width > fuzz_gl_max_texture_size || t.height > fuzz_gl_max_texture_size)
            abort();
        fuzz_gl_read(t.pixels, (size_t)t.width * t.height * 4);
    } else if (t.width || t.height) {
        abort();
    }
    free(t.pixels);
    return 0;
}
