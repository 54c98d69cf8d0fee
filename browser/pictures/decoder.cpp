// The pictures' decoder for the page's picture worker: the same PNG decoding as
// the show's own (browser/pictures.cpp), on a thread of its own, so that the page
// stays free while the pictures are made ready.
#include <cstdlib>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace {
int width = 0;
int height = 0;
} // namespace

extern "C" {

// Room for n bytes of a PNG file.
__attribute__((export_name("take"))) unsigned char *Take(int n) {
    return static_cast<unsigned char *>(std::malloc(n > 0 ? static_cast<size_t>(n) : 1));
}

// Decodes the PNG file of n bytes at png (given back) into 8-bit RGB rows, as the
// show asks for them. Returns the pixels, width() by height(), or null when stb_image
// cannot decode it.
__attribute__((export_name("decode"))) unsigned char *Decode(unsigned char *png, int n) {
    int channels = 0;
    unsigned char *rgb = stbi_load_from_memory(png, n, &width, &height, &channels, 3);
    std::free(png);
    return rgb;
}

__attribute__((export_name("width"))) int Width() {
    return width;
}

__attribute__((export_name("height"))) int Height() {
    return height;
}

__attribute__((export_name("release"))) void Release(unsigned char *pixels) {
    stbi_image_free(pixels);
}
}
