#pragma once
// The pool is started and fed by the thread that runs frames. A job record
// passes to its worker with the start signal and back with the done signal,
// so it needs no lock; g_WorkerCount is set by start-up before the pool
// starts. Both are one record in workers.cpp, whose member defaults are the
// start values and the reset's.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace orv {

struct LayerRecord;

// Job codes.
constexpr int32_t JOB_NONE = 0;
constexpr int32_t JOB_SCALE_NEAREST = 11;
constexpr int32_t JOB_SCALE_BILINEAR = 21;
constexpr int32_t JOB_SCALE_SUPERSAMPLE = 41;
constexpr int32_t JOB_COMPOSE_OPACITY = 101;
constexpr int32_t JOB_COMPOSE_MASK = 102;
constexpr int32_t JOB_COMPOSE_ALPHA = 103;
constexpr int32_t JOB_COMPOSE_MASK_ALPHA = 104;
constexpr int32_t JOB_INFLATE = 1001;
// The compositor's own code: several layers' blends into one destination,
// done row by row (see ComposeStep).
constexpr int32_t JOB_COMPOSE_ROWS = 100;
// Bands of an image operation whose rows (or columns) can be worked in any
// order: mBandRoutine(mBandContext, mFirstRow, mEndRow) on each worker.
constexpr int32_t JOB_BANDS = 200;
using BandRoutine = void (*)(void* context, int32_t first, int32_t end);

constexpr int32_t MAX_PIXEL_WORKERS = 64;

// Steps of one JOB_COMPOSE_ROWS job at most, and the rows a worker takes at
// a time from a shared row cursor.
constexpr int32_t MAX_COMPOSE_STEPS = 64;
constexpr int32_t COMPOSE_ROW_CHUNK = 16;

// One blend of a JOB_COMPOSE_ROWS job: a compose code (101 to 104) with the
// blend area of one layer, or JOB_NONE for clearing the area to zero bytes.
struct ComposeStep {
  int32_t mCode = JOB_NONE;
  int32_t mSourceX = 0;
  int32_t mSourceY = 0;
  int32_t mDestX = 0;
  int32_t mDestY = 0;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  LayerRecord* mSourceLayer = nullptr;
  LayerRecord* mMaskLayer = nullptr;
  const uint8_t* mMaskPixels = nullptr;
};

// One worker's job. Row ranges are half-open (first .. end - 1). Each poster
// fills the fields of its code; the rest are left as they are.
struct WorkerJob {
  int32_t mIndex = 0;  // the worker's index, set by the pool
  int32_t mCode = JOB_NONE;

  // JOB_COMPOSE_ROWS: rows of the destination layer (and scaling jobs:
  // destination rows of the band).
  int32_t mFirstRow = 0;
  int32_t mEndRow = 0;
  LayerRecord* mDestLayer = nullptr;
  // JOB_COMPOSE_ROWS: the steps, run in order on each destination row
  // mFirstRow .. mEndRow - 1 of mDestLayer that they cover. With a row
  // cursor shared by all workers of the post, each worker takes the next
  // COMPOSE_ROW_CHUNK rows from it until the rows run out, instead of one
  // fixed band: a worker that the system holds back then delays the frame by
  // one chunk at most.
  const ComposeStep* mSteps = nullptr;
  int32_t mStepCount = 0;
  std::atomic<int32_t>* mRowCursor = nullptr;

  // JOB_BANDS: the routine and what it works on; the band is mFirstRow ..
  // mEndRow - 1.
  BandRoutine mBandRoutine = nullptr;
  void* mBandContext = nullptr;

  // Scaling jobs: destination rows and columns of the band, the source
  // position (and end row), pitches and sizes, and both pixel blocks.
  int32_t mFirstColumn = 0;
  int32_t mEndColumn = 0;
  int32_t mScaleSourceX = 0;
  int32_t mScaleSourceY = 0;
  int32_t mScaleSourceYEnd = 0;
  int32_t mScaleSourcePitch = 0;
  int32_t mScaleDestPitch = 0;
  int32_t mScaleDestWidth = 0;
  int32_t mScaleDestHeight = 0;
  uint8_t* mScaleDestPixels = nullptr;
  const uint8_t* mScaleSourcePixels = nullptr;

  // Inflate job: the two streams' unpacked and packed sizes, the output
  // block and the file bytes; the result of each worker's stream.
  uint32_t mUnpacked1 = 0;
  uint32_t mPacked1 = 0;
  uint32_t mUnpacked2 = 0;
  uint32_t mPacked2 = 0;
  uint8_t* mInflateOutput = nullptr;
  const uint8_t* mInflateInput = nullptr;
  int32_t mInflateStatus = 0;
};

// Number of workers (1 to 64), set by start-up before the pool starts.
extern int8_t& g_WorkerCount;
// The job record of each worker; valid for the poster between posts.
extern WorkerJob (&g_WorkerJobs)[MAX_PIXEL_WORKERS];

// Starts g_WorkerCount worker threads (clamped to 1..64). A running pool is
// left as it is.
void StartPixelWorkers();
// The shutdown: sets g_Ending, wakes every worker and waits until all have
// ended. A worker woken while g_Ending is set ends without running its job.
void StopPixelWorkers();
// The number of job records a poster fills: the running pool's size, or
// g_WorkerCount (clamped) before the pool starts.
int32_t PixelWorkerCount();

// The posting protocol: jobs[i] runs on worker i for every i < jobs.size()
// (at most PixelWorkerCount()); returns when all have finished. One posting
// thread at a time: a second poster waits for the first to finish. Without a
// running pool the jobs run on the calling thread in order. Once the engine
// is ending, workers that have left are skipped and their jobs not run.
void PostWorkerJobs(std::span<const WorkerJob> jobs);

// Rows of band i of n over a blend of height h: floor(i x h / n) ..
// floor((i + 1) x h / n) - 1.
int32_t BandStartRow(int32_t i, int32_t n, int32_t h);

// JOB_COMPOSE_ROWS: every step on each row of the band in turn, so that the
// destination row stays in the cache while the layers are blended into it.
// The result is that of running the steps one after the other over the whole
// band, as long as no step reads the destination's own pixels.
void ComposeBandRows(const WorkerJob& job);
// The inflate job (code 1001) of the OCG decoder: worker 0 inflates stream 1,
// worker 1 stream 2, the others nothing; each leaves zlib's status in its
// own record's mInflateStatus.
void InflateJobHalf(const WorkerJob& job);
// Splits first .. end - 1 into one band per worker (bands of at least
// minPerBand, so small images stay on the calling thread) and runs
// routine(context, band first, band end) on each; returns when all are done.
// The result must not depend on the order of the bands.
void RunInBands(int32_t first, int32_t end, int32_t minPerBand, BandRoutine routine, void* context);
// The same with a callable fn(first, end).
template <typename Fn>
void ForEachBand(int32_t first, int32_t end, int32_t minPerBand, Fn&& fn) {
  using F = std::remove_reference_t<Fn>;
  RunInBands(first, end, minPerBand, [](void* c, int32_t a, int32_t b) { (*static_cast<F*>(c))(a, b); }, &fn);
}

// Runs the routine of a job's code; any other code does nothing.
void RunWorkerJob(const WorkerJob& job);

}  // namespace orv
