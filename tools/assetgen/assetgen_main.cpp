// qt-assetgen: writes the whole asset set (kv6/, png/, png/ui/, wav/) into
// the run directory from the sources in tools/assetgen/data.
//
//   qt-assetgen --data DIR --out DIR --font FILE.ttf [--only models|images|flags|sounds] [--stamp FILE]
#include <cstdio>
#include <cstring>
#include <string>

#include "assetgen.h"
#include "file.h"
#include "log.h"

// An empty string means the option was not given: without only, all four kinds are made, and
// without stamp, no stamp file is written.
struct assetgen_args {
    std::string data, out, font, only, stamp;
};

// Each option takes the next argument as its value, whatever it looks like, and a repeated option
// keeps the last value. Returns false after logging the reason.
static bool assetgen_parse_args(int argc, char** argv, assetgen_args* a) {
    for (int i = 1; i < argc; i++) {
        std::string* target = nullptr;
        if (!strcmp(argv[i], "--data"))
            target = &a->data;
        else if (!strcmp(argv[i], "--out"))
            target = &a->out;
        else if (!strcmp(argv[i], "--font"))
            target = &a->font;
        else if (!strcmp(argv[i], "--only"))
            target = &a->only;
        else if (!strcmp(argv[i], "--stamp"))
            target = &a->stamp;
        // Catches both an unknown option and a known one at the end with no value, before argv is
        // advanced.
        if (!target || i + 1 >= argc) {
            LOG_ERROR("usage: qt-assetgen --data DIR --out DIR --font FILE.ttf [--only models|images|flags|sounds] [--stamp FILE]");
            return false;
        }
        *target = argv[++i];
    }
    // The font is required even when only models or sounds are requested, and an empty value
    // counts as missing.
    if (a->data.empty() || a->out.empty() || a->font.empty()) {
        LOG_ERROR("qt-assetgen needs --data, --out and --font");
        return false;
    }
    return true;
}

static bool assetgen_models(const assetgen_args* a) {
    script s;
    if (!script_load(&s, a->data + "/models.txt"))
        return false;
    std::vector<voxel_model> models;
    // A parse error makes the result false but does not stop the valid models from being written.
    // The write stands before "&& ok" so that an earlier failure cannot skip it.
    bool ok = voxgen_parse(&s, &models);
    for (const voxel_model& m : models) {
        // A broken model is left out, so the game reports it missing.
        if (m.valid)
            ok = assetgen_write(a->out + "/kv6/" + m.name + ".kv6", kv6file_encode(&m)) && ok;
    }
    LOG_INFO("assetgen: %zu models", models.size());
    return ok;
}

static bool assetgen_sounds(const assetgen_args* a) {
    script s;
    if (!script_load(&s, a->data + "/sounds.txt"))
        return false;
    std::vector<sound_clip> clips;
    bool ok = soundgen_parse(&s, &clips);
    // As with the models, each parsed clip is written even after a failure, and one failure is
    // enough to return false.
    for (const sound_clip& c : clips)
        ok = assetgen_write(a->out + "/wav/" + c.name + ".wav", soundgen_wav(&c)) && ok;
    LOG_INFO("assetgen: %zu sounds", clips.size());
    return ok;
}

static bool assetgen_images(const assetgen_args* a, imagegen_context* ctx) {
    script s;
    if (!script_load(&s, a->data + "/images.txt"))
        return false;
    return imagegen_run(&s, a->out, ctx);
}

static bool assetgen_flags(const assetgen_args* a, imagegen_context* ctx) {
    script s;
    if (!script_load(&s, a->data + "/flags.txt"))
        return false;
    return flaggen_run(&s, a->out + "/png/ui/flags.png", ctx);
}

// Fills the context shared by images and flags. On a missing file the path is set but the font
// bytes stay empty.
static bool assetgen_load_font(const assetgen_args* a, imagegen_context* ctx) {
    ctx->font_path = a->font;
    if (!file_exists(a->font.c_str())) {
        LOG_ERROR("assetgen: font '%s' not found", a->font.c_str());
        return false;
    }
    size_t length = 0;
    char* data = file_load_required(a->font.c_str(), &length);
    // assign copies the bytes, so the loaded buffer can be freed straight away.
    ctx->font.assign((uint8_t*)data, (uint8_t*)data + length);
    free(data);
    return true;
}

// Exit status is 2 for bad arguments, 1 for a failed step or stamp, and 0 on success.
int main(int argc, char** argv) {
    log_threshold(LOG_LEVEL_INFO);
    assetgen_args a;
    if (!assetgen_parse_args(argc, argv, &a))
        return 2;
    imagegen_context ctx;
    // A missing font does not end the run: the requested steps still execute, but ok stays false
    // and the status is 1.
    bool ok = assetgen_load_font(&a, &ctx);
    bool all = a.only.empty();
    if (all || a.only == "models")
        ok = assetgen_models(&a) && ok;
    if (all || a.only == "images")
        ok = assetgen_images(&a, &ctx) && ok;
    if (all || a.only == "flags")
        ok = assetgen_flags(&a, &ctx) && ok;
    if (all || a.only == "sounds")
        ok = assetgen_sounds(&a) && ok;
    if (!ok) {
        LOG_ERROR("assetgen: the asset set is incomplete");
        return 1;
    }
    // Reached only when the font load and all requested steps succeeded, so a failed run does not
    // write the stamp.
    if (!a.stamp.empty())
        ok = file_save(a.stamp.c_str(), "ok\n", 3) == 1;
    return ok ? 0 : 1;
}
