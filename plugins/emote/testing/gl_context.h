#pragma once
// A GL 3.3 core context without a window (EGL on Mesa's software rasteriser)
// for the E-mote library's draw test, with the few GL probes the test needs,
// so that no GL or EGL header reaches the tests.
#include <cstdint>
#include <vector>

namespace orvemote_testgl {

// Makes a context current on this thread (once); false when none can be made.
bool StartGl();
// For the device's get_proc_address.
void* GetProc(const char* name);
// A width x height RGBA8 texture with every pixel rgba (0xRRGGBBAA).
uint32_t MakeTexture(int width, int height, uint32_t rgba);
void DeleteTexture(uint32_t texture);
// The texture's pixels, R G B A bytes, its first row (t = 0) first.
std::vector<uint8_t> ReadTexture(uint32_t texture, int width, int height);
// Binds objects and sets values no draw would choose (a program, vertex
// array, buffers, framebuffer, texture unit 3, a sampler on unit 0, blend,
// scissor, viewport, colour mask, clear colour, unpack settings).
void SetUnusualState();
// Every piece of GL state a draw may touch, as numbers (reading it changes nothing).
std::vector<int64_t> SnapshotState();
// The current GL error (0 for none).
uint32_t GlError();

}  // namespace orvemote_testgl
