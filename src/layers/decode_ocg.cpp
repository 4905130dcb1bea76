// The engine's own OCG images: a 56-byte header and BGRA pixels, raw or in
// two zlib streams that two pixel workers inflate side by side.
#include <zlib.h>

#include <cstring>

#include "common/bytes.h"
#include "layers/image_decode.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "layers/workers.h"
#include "runtime/errors.h"

namespace orv {

namespace {

constexpr size_t OCG_HEADER_BYTES = 56;
constexpr uint32_t OCG_COMPRESSION_RAW = 0;
constexpr uint32_t OCG_COMPRESSION_ZLIB = 1;

// A job whose worker never ran it (the engine was ending) has failed.
constexpr int32_t INFLATE_NOT_RUN = Z_ERRNO;

// The boxes of a file that cannot be decoded name it in their stderr line:
// a game that ends on one says which picture it was.
void ShowOcgBox(const char* name, const char* text) { ShowFileMessageBox(name ? name : "", "", text); }
void ShowFileCheckError(const char* name) { ShowOcgBox(name, "File Check Error."); }

// Inflates one zlib stream into room bytes at out; zlib's status.
int32_t InflateOcgStream(uint8_t* out, size_t room, const uint8_t* in, size_t packed) {
  uLongf outLength = static_cast<uLongf>(room);
  return uncompress(out, &outLength, in, static_cast<uLong>(packed));
}

}  // namespace

void InflateJobHalf(const WorkerJob& job) {
  // The worker owns its job record until it is done: the status goes there.
  WorkerJob& record = g_WorkerJobs[job.mIndex];
  const uint8_t* stream1 = job.mInflateInput + OCG_HEADER_BYTES;
  if (job.mIndex == 0) {
    record.mInflateStatus = InflateOcgStream(job.mInflateOutput, job.mUnpacked1, stream1, job.mPacked1);
  } else if (job.mIndex == 1) {
    record.mInflateStatus = InflateOcgStream(job.mInflateOutput + job.mUnpacked1, job.mUnpacked2,
                                             stream1 + job.mPacked1, job.mPacked2);
  }
}

int32_t DecodeOcgBytes(LayerRecord* layer, const uint8_t* data, size_t size, const char* name) {
  if (!data || size < OCG_HEADER_BYTES) {
    // Not even a header: nothing can be decoded.
    ShowFileCheckError(name);
    return -1;
  }
  if (std::memcmp(data, "OCG", 4) != 0) ShowFileCheckError(name);  // a warning only: decoding goes on
  const int32_t width = LoadI32(data + 4);
  const int32_t height = LoadI32(data + 8);
  if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE || width <= 0 || height <= 0) {
    ReportErrorAtLineF(100091, 1, name);
    return -1;
  }
  const uint32_t compression = LoadU32(data + 16);
  const size_t pixelBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  const size_t unpacked1 = LoadU32(data + 32);
  const size_t packed1 = LoadU32(data + 36);
  const size_t unpacked2 = LoadU32(data + 48);
  const size_t packed2 = LoadU32(data + 52);
  const size_t body = size - OCG_HEADER_BYTES;
  // A header that promises more than the file holds, or streams that would
  // unpack beyond the picture, is refused before anything is written.
  if (compression == OCG_COMPRESSION_RAW && body < pixelBytes) {
    ShowFileCheckError(name);
    return -1;
  }
  if (compression == OCG_COMPRESSION_ZLIB &&
      (packed1 > body || packed2 > body - packed1 || unpacked1 > pixelBytes || unpacked2 > pixelBytes - unpacked1)) {
    ShowFileCheckError(name);
    return -1;
  }

  // Streams may unpack to fewer bytes than the picture holds; only raw pixels
  // are sure to cover it.
  uint8_t* pixels = SizeLayerForImage(layer, width, height, name,
                                      compression == OCG_COMPRESSION_RAW ? ImageFill::EVERY_PIXEL : ImageFill::PARTIAL);
  if (!pixels) return -1;
  layer->mHasAlpha = 1;

  if (compression == OCG_COMPRESSION_RAW) {
    g_PixelKernels.mCopy(pixels, data + OCG_HEADER_BYTES, pixelBytes);
    return 0;
  }
  if (compression != OCG_COMPRESSION_ZLIB) return 0;  // unknown kinds decode nothing

  int32_t status[2] = {Z_OK, Z_OK};
  if (PixelWorkerCount() >= 2) {
    // Workers 0 and 1 inflate one stream each; the others have nothing to do.
    WorkerJob jobs[2];
    for (WorkerJob& job : jobs) {
      job.mCode = JOB_INFLATE;
      job.mUnpacked1 = static_cast<uint32_t>(unpacked1);
      job.mPacked1 = static_cast<uint32_t>(packed1);
      job.mUnpacked2 = static_cast<uint32_t>(unpacked2);
      job.mPacked2 = static_cast<uint32_t>(packed2);
      job.mInflateOutput = pixels;
      job.mInflateInput = data;
      job.mInflateStatus = INFLATE_NOT_RUN;
    }
    PostWorkerJobs(jobs);
    status[0] = g_WorkerJobs[0].mInflateStatus;
    status[1] = g_WorkerJobs[1].mInflateStatus;
  } else {
    status[0] = InflateOcgStream(pixels, unpacked1, data + OCG_HEADER_BYTES, packed1);
    if (status[0] == Z_OK) {
      status[1] = InflateOcgStream(pixels + unpacked1, unpacked2, data + OCG_HEADER_BYTES + packed1, packed2);
    }
  }
  if (status[0] != Z_OK) {
    ShowOcgBox(name, "Uncompress Status Error 1.");
    return -1;
  }
  if (status[1] != Z_OK) {
    ShowOcgBox(name, "Uncompress Status Error 2.");
    return -1;
  }
  return 0;
}

int32_t DecodeOcg(FoundFile& found, LayerRecord* layer, const char* name) {
  if (LoadFoundFile(found, name) != 0) return -1;
  const int32_t result = DecodeOcgBytes(layer, found.mData, found.mSize, name);
  FreeFoundFile(found);
  return result;
}

}  // namespace orv
