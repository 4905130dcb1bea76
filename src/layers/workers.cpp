// The pixel worker pool: one thread per worker, each with its own job record.
// A poster fills the records, wakes every worker and waits until each has
// finished; there is no queue. Both waits sleep in the kernel: a worker that
// spins for its next job, or a poster that spins for the last band, takes a
// processor from the rest of the machine, which shows most when the frames
// are small and many.
#include "layers/workers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/exit_safe_thread.h"
#include "common/engine_state.h"
#include "layers/blend.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "layers/scale.h"

namespace orv {

namespace {

struct WorkerPoolState {
  // The pool size until the launcher settings give one.
  int8_t mWorkerCount = 1;
  WorkerJob mWorkerJobs[MAX_PIXEL_WORKERS];
};
WorkerPoolState s_pool;

}  // namespace

int8_t& g_WorkerCount = s_pool.mWorkerCount;
WorkerJob (&g_WorkerJobs)[MAX_PIXEL_WORKERS] = s_pool.mWorkerJobs;

namespace {

// mHasJob, mAlive, s_Busy and s_Stopping are read and written under
// s_SignalLock; a worker's start signal is its own condition, the poster's
// done signal the pool's.
struct WorkerSlot {
  std::condition_variable mStart;
  bool mHasJob = false;
  bool mAlive = true;
  ExitSafeThread mThread;
};

std::unique_ptr<WorkerSlot> s_Slots[MAX_PIXEL_WORKERS];
int32_t s_RunningCount = 0;
// One poster at a time; taken before s_SignalLock.
std::mutex s_PostLock;
std::mutex s_SignalLock;
std::condition_variable s_DoneSignal;
// Workers woken for the current post that have not finished it.
int32_t s_Busy = 0;
// Ends the workers without the shutdown's g_Ending (test resets).
bool s_Stopping = false;

int32_t ClampedWorkerCount() {
  int32_t n = g_WorkerCount;
  return n < 1 ? 1 : (n > MAX_PIXEL_WORKERS ? MAX_PIXEL_WORKERS : n);
}

// Called under s_SignalLock by a worker that has done (or dropped) its job.
void FinishJob(WorkerSlot& slot) {
  if (!slot.mHasJob) return;
  slot.mHasJob = false;
  if (--s_Busy == 0) s_DoneSignal.notify_one();
}

void WorkerThreadMain(int32_t index) {
  WorkerSlot& slot = *s_Slots[index];
  std::unique_lock<std::mutex> lock(s_SignalLock);
  for (;;) {
    slot.mStart.wait(lock, [&] { return slot.mHasJob || s_Stopping; });
    if (g_Ending || s_Stopping) break;
    lock.unlock();
    RunWorkerJob(g_WorkerJobs[index]);
    lock.lock();
    FinishJob(slot);
  }
  // A poster that woke this worker is still owed its done signal; later
  // posters see that the worker has gone and do not wait for it.
  slot.mAlive = false;
  FinishJob(slot);
}

// Wakes every worker with the stop request (and, from the shutdown, with
// g_Ending set) and waits until all have ended.
void JoinWorkers() {
  {
    std::lock_guard<std::mutex> lock(s_SignalLock);
    s_Stopping = true;
  }
  for (int32_t i = 0; i < s_RunningCount; ++i) s_Slots[i]->mStart.notify_one();
  for (int32_t i = 0; i < s_RunningCount; ++i) {
    if (s_Slots[i]->mThread.joinable()) s_Slots[i]->mThread.join();
    s_Slots[i].reset();
  }
  s_RunningCount = 0;
  std::lock_guard<std::mutex> lock(s_SignalLock);
  s_Stopping = false;
  s_Busy = 0;
}

void ResetWorkers() {
  std::lock_guard<std::mutex> guard(s_PostLock);
  JoinWorkers();
  s_pool = {};
}
EngineResetRegistrar s_reset(&ResetWorkers);

// Workers still running when the process ends are stopped before their
// records go.
struct PoolExitGuard {
  ~PoolExitGuard() {
    std::lock_guard<std::mutex> guard(s_PostLock);
    JoinWorkers();
  }
} s_exitGuard;

inline uint8_t* PixelAt(const LayerRecord* layer, int64_t x, int64_t y) {
  return layer->mPixels + (y * layer->mWidth + x) * 4;
}

inline void PrefetchBytes(const uint8_t* p, size_t bytes) {
#if defined(__GNUC__)
  for (size_t i = 0; i < bytes; i += 64) __builtin_prefetch(p + i, 0, 2);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace

void StartPixelWorkers() {
  std::lock_guard<std::mutex> guard(s_PostLock);
  if (s_RunningCount > 0) return;
  int32_t n = ClampedWorkerCount();
  for (int32_t i = 0; i < n; ++i) {
    s_Slots[i] = std::make_unique<WorkerSlot>();
    g_WorkerJobs[i].mIndex = i;
  }
  for (int32_t i = 0; i < n; ++i) {
    s_Slots[i]->mThread = std::thread(WorkerThreadMain, i);
    s_RunningCount = i + 1;
  }
}

void StopPixelWorkers() {
  std::lock_guard<std::mutex> guard(s_PostLock);
  g_Ending = 1;
  JoinWorkers();
}

int32_t PixelWorkerCount() { return s_RunningCount > 0 ? s_RunningCount : ClampedWorkerCount(); }

void PostWorkerJobs(std::span<const WorkerJob> jobs) {
  std::lock_guard<std::mutex> guard(s_PostLock);
  int32_t n = static_cast<int32_t>(jobs.size());
  if (s_RunningCount == 0) {
    if (n > ClampedWorkerCount()) n = ClampedWorkerCount();
    for (int32_t i = 0; i < n; ++i) {
      g_WorkerJobs[i] = jobs[i];
      g_WorkerJobs[i].mIndex = i;
      RunWorkerJob(g_WorkerJobs[i]);
    }
    return;
  }
  if (n > s_RunningCount) n = s_RunningCount;
  bool woken[MAX_PIXEL_WORKERS] = {};
  {
    std::lock_guard<std::mutex> lock(s_SignalLock);
    for (int32_t i = 0; i < n; ++i) {
      g_WorkerJobs[i] = jobs[i];
      g_WorkerJobs[i].mIndex = i;
      WorkerSlot& slot = *s_Slots[i];
      if (!slot.mAlive) continue;
      slot.mHasJob = true;
      ++s_Busy;
      woken[i] = true;
    }
  }
  // Outside the lock, so that a woken worker does not at once wait for it.
  for (int32_t i = 0; i < n; ++i)
    if (woken[i]) s_Slots[i]->mStart.notify_one();
  std::unique_lock<std::mutex> lock(s_SignalLock);
  s_DoneSignal.wait(lock, [] { return s_Busy == 0; });
}

int32_t BandStartRow(int32_t i, int32_t n, int32_t h) {
  return static_cast<int32_t>(static_cast<int64_t>(i) * h / n);
}

namespace {

// The kernels of the steps, taken once per job.
struct StepKernels {
  RowOpacityKernel mRow = nullptr;
  MaskKernel mMask = nullptr;
};

// Row pieces of JOB_COMPOSE_ROWS (multiples of 8 bytes); the mask kernels
// build a weight table per call and take longer pieces.
constexpr size_t ROW_PIECE_BYTES = 1024;
constexpr size_t MASK_PIECE_BYTES = 4096;

void ComposeRows(const WorkerJob& job, const StepKernels* kernels, int32_t count, int64_t firstRow, int64_t endRow) {
  LayerRecord* dest = job.mDestLayer;
  const size_t destPitch = static_cast<size_t>(dest->mWidth) * 4;
  for (int64_t y = firstRow; y < endRow; ++y) {
    for (int32_t k = 0; k < count; ++k) {
      const ComposeStep& step = job.mSteps[k];
      int64_t r = y - step.mDestY;
      if (r < 0 || r >= step.mHeight) continue;
      uint8_t* d = PixelAt(dest, step.mDestX, y);
      size_t bytes = static_cast<size_t>(step.mWidth) * 4;
      if (step.mCode == JOB_NONE) {
        g_PixelKernels.mZeroFill(d, bytes);
        continue;
      }
      if (!kernels[k].mRow && !kernels[k].mMask) continue;
      const LayerRecord* src = step.mSourceLayer;
      const uint8_t* s = PixelAt(src, step.mSourceX, step.mSourceY + r);
      const uint8_t* m = nullptr;
      if (kernels[k].mMask)
        m = step.mMaskPixels + ((step.mSourceY + r) * int64_t{step.mMaskLayer->mWidth} + step.mSourceX) * 4;
      // The rows of many layers in turn are too short for the processor to
      // see the streams by itself: the part of the layer's next row (and of
      // the destination's) that matches each piece is fetched before the
      // piece is blended. Pieces are whole 8-byte groups, so the kernels
      // give what they give on the whole row.
      const bool fetchNext = r + 1 < step.mHeight;
      const size_t sourcePitch = static_cast<size_t>(src->mWidth) * 4;
      const size_t maskPitch = m ? static_cast<size_t>(step.mMaskLayer->mWidth) * 4 : 0;
      const size_t piece = m ? MASK_PIECE_BYTES : ROW_PIECE_BYTES;
      for (size_t x = 0; x < bytes; x += piece) {
        size_t n = bytes - x < piece ? bytes - x : piece;
        if (fetchNext) {
          PrefetchBytes(s + sourcePitch + x, n);
          if (m) PrefetchBytes(m + maskPitch + x, n);
          if (k == 0) PrefetchBytes(d + destPitch + x, n);
        }
        if (m) {
          kernels[k].mMask(d + x, s + x, m + x, src->mThreshold, src->mVagueness, n);
        } else {
          kernels[k].mRow(d + x, s + x, src->mOpacity, n);
        }
      }
    }
  }
}

}  // namespace

void ComposeBandRows(const WorkerJob& job) {
  StepKernels kernels[MAX_COMPOSE_STEPS];
  int32_t count = job.mStepCount < MAX_COMPOSE_STEPS ? job.mStepCount : MAX_COMPOSE_STEPS;
  for (int32_t k = 0; k < count; ++k) {
    const ComposeStep& step = job.mSteps[k];
    const LayerRecord* src = step.mSourceLayer;
    switch (step.mCode) {
      case JOB_COMPOSE_OPACITY: kernels[k].mRow = PickBlendByOpacity(src->mBlendMode, src->mOpacity); break;
      case JOB_COMPOSE_ALPHA: kernels[k].mRow = PickBlendByAlpha(src->mBlendMode, src->mOpacity); break;
      case JOB_COMPOSE_MASK: kernels[k].mMask = PickBlendByMask(src->mBlendMode, src->mOpacity); break;
      case JOB_COMPOSE_MASK_ALPHA: kernels[k].mMask = PickBlendByMaskAlpha(src->mBlendMode); break;
      default: break;
    }
  }
  if (!job.mRowCursor) {
    ComposeRows(job, kernels, count, job.mFirstRow, job.mEndRow);
    return;
  }
  for (;;) {
    int32_t first = job.mRowCursor->fetch_add(COMPOSE_ROW_CHUNK, std::memory_order_relaxed);
    if (first >= job.mEndRow) break;
    ComposeRows(job, kernels, count, first, std::min<int64_t>(int64_t{first} + COMPOSE_ROW_CHUNK, job.mEndRow));
  }
}

void RunInBands(int32_t first, int32_t end, int32_t minPerBand, BandRoutine routine, void* context) {
  const int64_t count = static_cast<int64_t>(end) - first;
  if (count <= 0) return;
  int64_t bands = PixelWorkerCount();
  bands = std::max<int64_t>(1, std::min<int64_t>(bands, count / std::max<int32_t>(minPerBand, 1)));
  if (bands == 1) {
    routine(context, first, end);
    return;
  }
  std::array<WorkerJob, MAX_PIXEL_WORKERS> jobs{};
  for (int64_t i = 0; i < bands; ++i) {
    WorkerJob& job = jobs[static_cast<size_t>(i)];
    job.mCode = JOB_BANDS;
    job.mFirstRow = static_cast<int32_t>(first + i * count / bands);
    job.mEndRow = static_cast<int32_t>(first + (i + 1) * count / bands);
    job.mBandRoutine = routine;
    job.mBandContext = context;
  }
  PostWorkerJobs(std::span<const WorkerJob>(jobs.data(), static_cast<size_t>(bands)));
}

void RunWorkerJob(const WorkerJob& job) {
  switch (job.mCode) {
    case JOB_BANDS:
      if (job.mBandRoutine) job.mBandRoutine(job.mBandContext, job.mFirstRow, job.mEndRow);
      break;
    case JOB_COMPOSE_ROWS: ComposeBandRows(job); break;
    case JOB_INFLATE: InflateJobHalf(job); break;
    case JOB_SCALE_NEAREST: ScaleBandNearest(job); break;
    case JOB_SCALE_BILINEAR: ScaleBandBilinear(job); break;
    case JOB_SCALE_SUPERSAMPLE: ScaleBandSupersample(job); break;
    default: break;
  }
}

}  // namespace orv
