#pragma once
#include <cstdint>

namespace orv {

struct NamedNode;
struct WorkerJob;

// Resize modes of ResizeLayerImage.
constexpr uint8_t RESIZE_NEAREST = 10;
constexpr uint8_t RESIZE_BILINEAR = 21;
constexpr uint8_t RESIZE_BICUBIC = 31;
constexpr uint8_t RESIZE_SUPERSAMPLE = 41;
constexpr uint8_t RESIZE_LANCZOS2 = 51;

// The scalers, over 32-bit BGRA pixels (all four bytes alike, alpha
// included). Each takes the output pixels, the source pixels, the source
// rectangle x0, y0, x1, y1 (inclusive, not clamped: it may reach outside the
// image, and parts that map outside come out as 0, transparent black), the
// source size and the output size.
//
// - Source rows have a pitch of srcWidth x 4 bytes; only the image's own
//   srcWidth x srcHeight pixels are read, never the spare row.
// - Output rows are packed at (output pixels per row) x 4 bytes, and every
//   output pixel is written.
// - ScaleNearest and ScaleBicubic take the rectangle and the output size in
//   whole pixels. ScaleBilinear, ScaleBilinearThreaded and ScaleSupersampled
//   take both in 1/100 pixel: the output then has outWidth / 100 by
//   outHeight / 100 pixels, and the first and last output pixels fall on the
//   rectangle's corners. ScaleLanczos scales the whole source to outWidth x
//   outHeight pixels and ignores the rectangle.
// - An output with no pixels, or with more than 2^31 - 1 along an axis, is
//   left alone.
//
// The scalers share module tables and the pixel worker pool: one scaling at a
// time, from the thread that runs frames. ScaleNearest, ScaleBilinearThreaded
// and ScaleSupersampled split their rows over the workers and return when all
// are done; the others run on the calling thread. ScaleBilinearThreaded
// rounds the vertical blend differently from ScaleBilinear and may differ
// from it by one per byte.
void ScaleNearest(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                  int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight);
void ScaleBilinear(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                   int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight);
void ScaleBilinearThreaded(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                           int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight);
// Each output pixel averages a 2 x 2 grid of bilinear samples taken on a
// corner-aligned lattice of twice the output size.
void ScaleSupersampled(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                       int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight);
void ScaleBicubic(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                  int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight);
// False, with the output untouched, when its working memory cannot be had:
// an output wider than 8192 shows the image-size box and reports 100010, a
// failed allocation reports 104030 (both with an end request).
bool ScaleLanczos(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                  int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight);

// Whether bilinear scaling runs on the pixel workers: the processor has SSE
// and the launcher settings allow the SIMD paths. Presentation and
// ResizeLayerImage choose ScaleBilinearThreaded by it, else ScaleBilinear.
bool BilinearRunsOnWorkers();

// Resizes a layer's image. The target is the destination when layerCount is
// at least 1, else the source itself. The rectangle and the new size come in
// 1/100 pixel; the new image has newWidth / 100 x newHeight / 100 pixels.
// A destination of exactly the new size is written in place (its size fields
// stay); one whose mResizeFlag is 1 and that is larger in both axes is
// written in place and shrunk; otherwise a new buffer replaces the target's
// (and the target takes the source's mHasAlpha). The target is reported dirty
// before and after. Returns 0; -1 after a reported failure (new width above
// 8192: the image-size box and 100010; no memory: 104030), when a reused
// destination has no pixels, or when there is nothing to scale (no source
// pixels, a new size under one pixel). A mode other than the five leaves the
// target unchanged and returns 0.
int32_t ResizeLayerImage(NamedNode* source, NamedNode* destination, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                         int64_t newWidth, int64_t newHeight, int64_t layerCount, uint8_t mode);

// The worker jobs of the threaded scalers (codes JOB_SCALE_NEAREST,
// JOB_SCALE_BILINEAR and JOB_SCALE_SUPERSAMPLE): the output rows mFirstRow ..
// mEndRow - 1 of the scaling being posted. Positions come from the module
// tables that the posting scaler has built.
void ScaleBandNearest(const WorkerJob& job);
void ScaleBandBilinear(const WorkerJob& job);
void ScaleBandSupersample(const WorkerJob& job);

}  // namespace orv
