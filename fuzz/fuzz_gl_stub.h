#pragma once
// The few GL calls the texture and font loaders make, answered without a
// context: these definitions in the fuzz program take the place of the GL
// library's. The size limit and the extension list come from the target;
// an upload reads every byte it is handed, so a pixel buffer smaller than
// its width x height shows under AddressSanitizer. Include in one file only.
#include <GL/glew.h>

#include <cstring>

static GLint fuzz_gl_max_texture_size = 1024;
static const char* fuzz_gl_extensions = "";
static volatile unsigned fuzz_gl_sink;

static void fuzz_gl_read(const void* pixels, size_t bytes) {
    const unsigned char* p = (const unsigned char*)pixels;
    unsigned sum = 0;
    for (size_t i = 0; p && i < bytes; i++)
        sum += p[i];
    fuzz_gl_sink = sum;
}

static size_t fuzz_gl_texel_bytes(GLenum format) {
    return format == GL_ALPHA ? 1 : format == GL_RGB ? 3 : 4;
}

extern "C" {
void GLAPIENTRY glGetIntegerv(GLenum name, GLint* out) {
    *out = name == GL_MAX_TEXTURE_SIZE ? fuzz_gl_max_texture_size : 0;
}
const GLubyte* GLAPIENTRY glGetString(GLenum name) {
    return (const GLubyte*)(name == GL_EXTENSIONS ? fuzz_gl_extensions : "");
}
void GLAPIENTRY glGenTextures(GLsizei n, GLuint* out) {
    for (GLsizei i = 0; i < n; i++)
        out[i] = 1;
}
void GLAPIENTRY glDeleteTextures(GLsizei, const GLuint*) {}
void GLAPIENTRY glBindTexture(GLenum, GLuint) {}
void GLAPIENTRY glTexParameteri(GLenum, GLenum, GLint) {}
void GLAPIENTRY glPixelStorei(GLenum, GLint) {}
void GLAPIENTRY glTexImage2D(GLenum, GLint, GLint, GLsizei width, GLsizei height, GLint, GLenum format,
                             GLenum, const void* pixels) {
    if (width < 0 || height < 0 || width > fuzz_gl_max_texture_size || height > fuzz_gl_max_texture_size)
        __builtin_trap();  // the loaders promise never to exceed the limit
    fuzz_gl_read(pixels, (size_t)width * height * fuzz_gl_texel_bytes(format));
}
}
