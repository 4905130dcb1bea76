// The movie player on FFmpeg: libavformat demuxes, libavcodec decodes,
// libswscale converts pictures to BGRA at the size they are shown at and
// libswresample turns the sound into 16-bit stereo for a mixer buffer.
//
// One thread per movie reads packets into two fixed queues and decodes from
// them as the consumers make room: sound while less than AHEAD_MS is
// buffered in front of the play cursor, pictures while a slot of the small
// picture ring is free. Pictures carry their time; the engine takes the
// newest one that is due by the movie's clock (the sound's play cursor, else
// the engine's millisecond clock). Everything the steady state needs is made
// at the start: the queues' packets, the frames, the slots and the scratch
// buffer grow only when a picture or a sound frame is larger than any before.
#include "platform/movie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/window_system.h"

namespace orv {

namespace {

// The sound as the mixer takes it: 16-bit stereo at the output rate, one
// second of buffer.
constexpr uint32_t OUT_RATE = AUDIO_OUTPUT_RATE;
constexpr uint32_t OUT_BLOCK = 4;
constexpr uint32_t OUT_BYTES_PER_SECOND = OUT_RATE * OUT_BLOCK;
constexpr uint32_t AUDIO_BUFFER_BYTES = OUT_BYTES_PER_SECOND;
constexpr uint32_t AHEAD_MS = 300;     // sound written in front of the play cursor
constexpr uint32_t PREFILL_MS = 100;   // sound written before the clock starts
constexpr int64_t MAX_LEAD_SILENCE_MS = 10000;

constexpr int SLOT_COUNT = 4;          // one shown, up to three waiting
constexpr int QUEUE_CAPACITY = 512;    // packets waiting per stream
constexpr int QUEUE_LOW = 8;           // below this a stream asks for reading
constexpr int64_t DEFAULT_FRAME_MS = 40;
constexpr int MAX_DROPS_IN_ROW = 8;    // late pictures skipped before one is shown anyway
// Opening and probing a file may take this long before it counts as failed.
constexpr auto OPEN_TIME_LIMIT = std::chrono::milliseconds(1500);
constexpr auto IDLE_WAIT = std::chrono::milliseconds(4);
constexpr auto PAUSED_WAIT = std::chrono::milliseconds(50);

constexpr int64_t Ms(uint64_t bytes) { return static_cast<int64_t>(bytes * 1000 / OUT_BYTES_PER_SECOND); }
constexpr uint64_t BytesOfMs(int64_t ms) { return static_cast<uint64_t>(ms) * OUT_RATE / 1000 * OUT_BLOCK; }

void QuietLibraries() {
  static std::once_flag once;
  // A broken movie must not fill the player's terminal: failures are the
  // engine's to report.
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int32_t ClampSide(int32_t v) { return std::clamp(v, 1, MOVIE_MAX_OUTPUT_SIDE); }

bool SaneSize(int w, int h) { return w > 0 && h > 0 && w <= MOVIE_MAX_OUTPUT_SIDE && h <= MOVIE_MAX_OUTPUT_SIDE; }

struct StreamDecoder {
  int mIndex = -1;
  AVCodecContext* mCtx = nullptr;
  AVRational mTimeBase{1, 1000};
  bool mFlushSent = false;
  bool mDone = false;
};

// A file with its decoders.
struct MovieFile {
  AVFormatContext* mFormat = nullptr;
  StreamDecoder mVideo;
  StreamDecoder mAudio;
  int64_t mBaseMs = 0;  // the file's start time
  int64_t mFrameMs = DEFAULT_FRAME_MS;
  bool mOpening = false;
  std::chrono::steady_clock::time_point mDeadline;
  std::atomic<bool> mAbort{false};

  ~MovieFile() {
    avcodec_free_context(&mVideo.mCtx);
    avcodec_free_context(&mAudio.mCtx);
    if (mFormat) avformat_close_input(&mFormat);
  }
};

int Interrupt(void* opaque) {
  auto* f = static_cast<MovieFile*>(opaque);
  if (f->mAbort.load(std::memory_order_relaxed)) return 1;
  return f->mOpening && std::chrono::steady_clock::now() > f->mDeadline ? 1 : 0;
}

bool OpenDecoder(MovieFile& f, StreamDecoder& d, int index, int threads) {
  const AVStream* st = f.mFormat->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return false;
  if (avcodec_parameters_to_context(ctx, st->codecpar) < 0) {
    avcodec_free_context(&ctx);
    return false;
  }
  ctx->thread_count = threads;
  ctx->pkt_timebase = st->time_base;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return false;
  }
  d.mIndex = index;
  d.mCtx = ctx;
  d.mTimeBase = st->time_base;
  return true;
}

bool OpenMovieFile(MovieFile& f, const std::string& hostPath, int threads, bool wantAudio) {
  QuietLibraries();
  f.mFormat = avformat_alloc_context();
  if (!f.mFormat) return false;
  f.mFormat->interrupt_callback.callback = &Interrupt;
  f.mFormat->interrupt_callback.opaque = &f;
  f.mOpening = true;
  f.mDeadline = std::chrono::steady_clock::now() + OPEN_TIME_LIMIT;
  // Local files only: a file naming other locations (a playlist) reaches no
  // network.
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + hostPath;
  const int opened = avformat_open_input(&f.mFormat, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (opened < 0) return false;  // the context is freed and null
  if (avformat_find_stream_info(f.mFormat, nullptr) < 0) return false;

  const int video = av_find_best_stream(f.mFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video >= 0) {
    const AVCodecParameters* p = f.mFormat->streams[video]->codecpar;
    if (SaneSize(p->width, p->height)) OpenDecoder(f, f.mVideo, video, threads);
  }
  if (wantAudio) {
    const int audio = av_find_best_stream(f.mFormat, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
    if (audio >= 0) {
      const AVCodecParameters* p = f.mFormat->streams[audio]->codecpar;
      if (p->sample_rate > 0 && p->sample_rate <= 768000 && p->ch_layout.nb_channels > 0 &&
          p->ch_layout.nb_channels <= 64)
        OpenDecoder(f, f.mAudio, audio, 1);
    }
  }
  if (f.mVideo.mIndex < 0 && f.mAudio.mIndex < 0) return false;
  // Time 0 is where the first of the streams played starts.
  bool based = false;
  for (const StreamDecoder* d : {&f.mVideo, &f.mAudio}) {
    if (d->mIndex < 0) continue;
    const AVStream* st = f.mFormat->streams[d->mIndex];
    if (st->start_time == AV_NOPTS_VALUE) continue;
    const int64_t ms = av_rescale_q(st->start_time, st->time_base, AVRational{1, 1000});
    f.mBaseMs = based ? std::min(f.mBaseMs, ms) : ms;
    based = true;
  }
  if (f.mVideo.mIndex >= 0) {
    const AVStream* st = f.mFormat->streams[f.mVideo.mIndex];
    AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
      const int64_t ms = av_rescale(1000, rate.den, rate.num);
      if (ms > 0 && ms <= 1000) f.mFrameMs = ms;
    }
  }
  f.mOpening = false;
  return true;
}

int64_t FrameTimeMs(const MovieFile& f, const StreamDecoder& d, const AVFrame* frame, int64_t previous) {
  const int64_t ts = frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) return previous < 0 ? 0 : previous + f.mFrameMs;
  return av_rescale_q(ts, d.mTimeBase, AVRational{1, 1000}) - f.mBaseMs;
}

// Converts one decoded picture into w x h BGRA at dst.
bool ConvertPicture(SwsContext*& sws, const AVFrame* frame, uint8_t* dst, int32_t w, int32_t h) {
  if (!SaneSize(frame->width, frame->height)) return false;
  sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                             AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return false;
  uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
  const int strides[4] = {w * 4, 0, 0, 0};
  return sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides) > 0;
}

// Packets waiting for one decoder: a ring of packets made once.
struct PacketQueue {
  AVPacket* mSlots[QUEUE_CAPACITY] = {};
  int mHead = 0;
  int mCount = 0;
  bool Make() {
    for (AVPacket*& p : mSlots)
      if (!(p = av_packet_alloc())) return false;
    return true;
  }
  void Free() {
    for (AVPacket*& p : mSlots) av_packet_free(&p);
  }
  AVPacket* Front() { return mCount > 0 ? mSlots[mHead] : nullptr; }
  void Pop() {
    av_packet_unref(mSlots[mHead]);
    mHead = (mHead + 1) % QUEUE_CAPACITY;
    --mCount;
  }
  // A full queue (the other stream lags far behind in the file) loses its
  // oldest packet rather than growing without bound.
  void Push(AVPacket* p) {
    if (mCount == QUEUE_CAPACITY) Pop();
    av_packet_move_ref(mSlots[(mHead + mCount) % QUEUE_CAPACITY], p);
    ++mCount;
  }
};

enum DecodeResult { DECODE_GOT, DECODE_NEED_PACKETS, DECODE_DONE };

// The next frame of d from its queue; a decoder that refuses its data ends
// the stream where it broke.
DecodeResult ReceiveFrame(StreamDecoder& d, PacketQueue& q, bool inputEnded, AVFrame* frame) {
  if (d.mDone) return DECODE_DONE;
  for (;;) {
    const int r = avcodec_receive_frame(d.mCtx, frame);
    if (r == 0) return DECODE_GOT;
    if (r != AVERROR(EAGAIN)) {
      d.mDone = true;
      return DECODE_DONE;
    }
    if (d.mFlushSent) {
      // Nothing more will come out.
      d.mDone = true;
      return DECODE_DONE;
    }
    AVPacket* p = q.Front();
    if (!p) {
      if (!inputEnded) return DECODE_NEED_PACKETS;
      avcodec_send_packet(d.mCtx, nullptr);
      d.mFlushSent = true;
      continue;
    }
    const int s = avcodec_send_packet(d.mCtx, p);
    if (s == AVERROR(EAGAIN)) continue;  // output first; the packet stays queued
    q.Pop();
    if (s < 0) {
      avcodec_send_packet(d.mCtx, nullptr);
      d.mFlushSent = true;
    }
  }
}

enum SlotState : uint8_t { SLOT_FREE, SLOT_READY, SLOT_SHOWN };

struct PictureSlot {
  std::vector<uint8_t> mPixels;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  int64_t mTimeMs = 0;
  int64_t mNumber = 0;
  SlotState mState = SLOT_FREE;
};

}  // namespace

struct PlatformMovie {
  MovieFile mFile;
  std::thread mThread;
  std::atomic<bool> mQuit{false};
  std::atomic<bool> mEnded{false};
  PlatformMovieEndMessage mEnd;

  // Shared with the engine's threads, under mLock.
  std::mutex mLock;
  std::condition_variable mWake;
  PictureSlot mSlots[SLOT_COUNT];
  int mShown = -1;
  int64_t mLastGiven = -1;
  int32_t mOutWidth = 1;
  int32_t mOutHeight = 1;
  bool mStarted = false;
  bool mPaused = false;
  AudioBuffer* mBuffer = nullptr;  // made before the thread, freed after it
  uint32_t mLastCursor = 0;
  uint64_t mPlayedBytes = 0;
  uint32_t mWallStart = 0;
  int64_t mWallMs = 0;
  int32_t mVolume = 0;

  // The player thread's own.
  PacketQueue mVideoQueue;
  PacketQueue mAudioQueue;
  AVPacket* mReadPacket = nullptr;
  AVFrame* mVideoFrame = nullptr;
  // The last picture skipped for being late, kept until a later one shows:
  // when the stream ends there instead, it is the one that stays on screen.
  AVFrame* mSkippedFrame = nullptr;
  bool mHaveSkipped = false;
  int64_t mSkippedNumber = 0;
  int64_t mSkippedMs = 0;
  AVFrame* mAudioFrame = nullptr;
  bool mHaveVideoFrame = false;
  bool mInputEnded = false;
  SwsContext* mSws = nullptr;
  SwrContext* mSwr = nullptr;
  std::vector<uint8_t> mScratch;
  uint64_t mWrittenBytes = 0;     // into the mixer buffer, silence included
  uint64_t mAudioEndBytes = 0;    // where the movie's own sound ends
  bool mAudioStarted = false;
  bool mAudioDone = true;
  bool mVideoDone = true;
  int64_t mLastVideoMs = -1;
  int64_t mNextNumber = 0;
  int mDropsInRow = 0;

  ~PlatformMovie() {
    mVideoQueue.Free();
    mAudioQueue.Free();
    av_packet_free(&mReadPacket);
    av_frame_free(&mVideoFrame);
    av_frame_free(&mSkippedFrame);
    av_frame_free(&mAudioFrame);
    sws_freeContext(mSws);
    swr_free(&mSwr);
    if (mBuffer) PlatformAudioReleaseBuffer(mBuffer);
  }

  // ---- the clock (mLock held) ----

  int64_t ClockLocked() {
    if (!mStarted) return 0;
    if (mBuffer) {
      uint32_t cursor = 0;
      if (PlatformAudioGetPlayCursor(mBuffer, &cursor)) {
        mPlayedBytes += (cursor + AUDIO_BUFFER_BYTES - mLastCursor) % AUDIO_BUFFER_BYTES;
        mLastCursor = cursor;
      }
      return Ms(mPlayedBytes);
    }
    return mPaused ? mWallMs : mWallMs + static_cast<uint32_t>(PlatformMillis() - mWallStart);
  }

  // Frees every waiting picture older than the newest one that is due;
  // with show, that one becomes the shown picture.
  int AdvanceLocked(int64_t clock, bool show) {
    // Nothing is shown before the clock runs: the first picture and the
    // start of the sound go together.
    if (show && !mStarted) return -1;
    int best = -1;
    for (int i = 0; i < SLOT_COUNT; ++i) {
      const PictureSlot& s = mSlots[i];
      if (s.mState != SLOT_READY || s.mTimeMs > clock) continue;
      if (best < 0 || s.mNumber > mSlots[best].mNumber) best = i;
    }
    // Until the first picture is due, the first one stands.
    if (best < 0 && show && mShown < 0) {
      for (int i = 0; i < SLOT_COUNT; ++i) {
        const PictureSlot& s = mSlots[i];
        if (s.mState == SLOT_READY && (best < 0 || s.mNumber < mSlots[best].mNumber)) best = i;
      }
    }
    if (best < 0) return -1;
    for (int i = 0; i < SLOT_COUNT; ++i) {
      PictureSlot& s = mSlots[i];
      if (s.mState == SLOT_READY && s.mNumber < mSlots[best].mNumber) s.mState = SLOT_FREE;
    }
    if (show) {
      if (mShown >= 0) mSlots[mShown].mState = SLOT_FREE;
      mShown = best;
      mSlots[best].mState = SLOT_SHOWN;
    }
    return best;
  }

  // ---- sound (player thread) ----

  void WriteAudio(const uint8_t* bytes, uint32_t count) {
    uint8_t* first = nullptr;
    uint8_t* second = nullptr;
    uint32_t firstBytes = 0;
    uint32_t secondBytes = 0;
    const uint32_t offset = static_cast<uint32_t>(mWrittenBytes % AUDIO_BUFFER_BYTES);
    if (!PlatformAudioLock(mBuffer, offset, count, &first, &firstBytes, &second, &secondBytes)) return;
    if (bytes) {
      std::memcpy(first, bytes, firstBytes);
      if (second) std::memcpy(second, bytes + firstBytes, secondBytes);
    } else {
      std::memset(first, 0, firstBytes);
      if (second) std::memset(second, 0, secondBytes);
    }
    PlatformAudioUnlock(mBuffer);
    mWrittenBytes += count;
  }

  void WriteSilence(uint64_t bytes) {
    while (bytes > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, AUDIO_BUFFER_BYTES / 4));
      WriteAudio(nullptr, n);
      bytes -= n;
    }
  }

  // Converts the decoded sound frame into the scratch buffer: its byte count,
  // 0 when it gave nothing, -1 when the resampler refused it.
  int64_t ResampleFrame() {
    const AVFrame* f = mAudioFrame;
    const int capacity = swr_get_out_samples(mSwr, f->nb_samples);
    if (capacity < 0 || capacity > (1 << 22)) return -1;
    const size_t need = static_cast<size_t>(capacity) * OUT_BLOCK;
    if (mScratch.size() < need) mScratch.resize(need);
    uint8_t* out = mScratch.data();
    const int n = swr_convert(mSwr, &out, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    return n < 0 ? -1 : static_cast<int64_t>(n) * OUT_BLOCK;
  }

  bool ServiceAudio() {
    if (!mBuffer || mAudioDone) {
      if (!mBuffer) return false;
      // After the movie's own sound: silence keeps the looping buffer from
      // playing old sound while the pictures finish.
      uint64_t played;
      {
        std::lock_guard<std::mutex> guard(mLock);
        ClockLocked();
        played = mPlayedBytes;
      }
      if (mWrittenBytes < played) mWrittenBytes = played;
      const uint64_t ahead = mWrittenBytes - played;
      if (ahead >= BytesOfMs(AHEAD_MS) / 2) return false;
      WriteSilence(BytesOfMs(AHEAD_MS) - ahead);
      return true;
    }
    bool progressed = false;
    for (;;) {
      uint64_t played;
      {
        std::lock_guard<std::mutex> guard(mLock);
        ClockLocked();
        played = mPlayedBytes;
      }
      // The sound fell behind the cursor (a stall): go on from the cursor.
      if (mWrittenBytes < played) mWrittenBytes = played - played % OUT_BLOCK;
      if (mWrittenBytes - played >= BytesOfMs(AHEAD_MS)) return progressed;
      const DecodeResult r = ReceiveFrame(mFile.mAudio, mAudioQueue, mInputEnded, mAudioFrame);
      if (r == DECODE_NEED_PACKETS) return progressed;
      progressed = true;
      if (r == DECODE_DONE) {
        mAudioDone = true;
        mAudioEndBytes = mWrittenBytes;
        return true;
      }
      if (!mAudioStarted) {
        // Sound that starts after the file's start is preceded by silence.
        mAudioStarted = true;
        const int64_t lead = FrameTimeMs(mFile, mFile.mAudio, mAudioFrame, -1);
        if (lead > 0 && lead <= MAX_LEAD_SILENCE_MS) WriteSilence(BytesOfMs(lead));
      }
      const int64_t bytes = ResampleFrame();
      av_frame_unref(mAudioFrame);
      if (bytes < 0) {
        mFile.mAudio.mDone = true;
        continue;
      }
      // The buffer holds one second; a frame never nears it, and the room
      // in front of the cursor is larger than AHEAD_MS leaves.
      const uint64_t room = AUDIO_BUFFER_BYTES - OUT_BYTES_PER_SECOND / 8 - (mWrittenBytes - played);
      WriteAudio(mScratch.data(), static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(bytes), room)));
    }
  }

  // ---- pictures (player thread) ----

  int FreeSlot() {
    for (int i = 0; i < SLOT_COUNT; ++i)
      if (mSlots[i].mState == SLOT_FREE) return i;
    return -1;
  }

  bool ServiceVideo() {
    if (mVideoDone) return false;
    bool progressed = false;
    for (;;) {
      int slot;
      int32_t outW;
      int32_t outH;
      int64_t clock;
      {
        std::lock_guard<std::mutex> guard(mLock);
        clock = ClockLocked();
        AdvanceLocked(clock, false);
        slot = FreeSlot();
        outW = mOutWidth;
        outH = mOutHeight;
      }
      if (slot < 0) return progressed;
      if (!mHaveVideoFrame) {
        const DecodeResult r = ReceiveFrame(mFile.mVideo, mVideoQueue, mInputEnded, mVideoFrame);
        if (r == DECODE_NEED_PACKETS) return progressed;
        progressed = true;
        if (r == DECODE_DONE) {
          if (mHaveSkipped) {
            mHaveSkipped = false;
            FillSlot(slot, mSkippedFrame, mSkippedNumber, mSkippedMs, outW, outH);
          }
          mVideoDone = true;
          return true;
        }
        mHaveVideoFrame = true;
      }
      const int64_t t = FrameTimeMs(mFile, mFile.mVideo, mVideoFrame, mLastVideoMs);
      mLastVideoMs = std::max(t, mLastVideoMs);
      const int64_t number = mNextNumber++;
      // A picture already past its time is skipped unconverted, but not too
      // many in a row: a slow machine still shows some.
      if (mStarted && t + 2 * mFile.mFrameMs < clock && mDropsInRow < MAX_DROPS_IN_ROW) {
        ++mDropsInRow;
        av_frame_unref(mSkippedFrame);
        av_frame_move_ref(mSkippedFrame, mVideoFrame);
        mHaveSkipped = true;
        mSkippedNumber = number;
        mSkippedMs = t;
        mHaveVideoFrame = false;
        continue;
      }
      mDropsInRow = 0;
      av_frame_unref(mSkippedFrame);
      mHaveSkipped = false;
      mHaveVideoFrame = false;
      if (!FillSlot(slot, mVideoFrame, number, t, outW, outH)) {
        // A picture the converter refuses breaks the stream there.
        mVideoDone = true;
        return true;
      }
    }
  }

  // Converts a decoded picture into a free slot and hands it to the reader.
  bool FillSlot(int slot, AVFrame* frame, int64_t number, int64_t timeMs, int32_t outW, int32_t outH) {
    PictureSlot& s = mSlots[slot];  // a free slot is the thread's alone
    const size_t bytes = static_cast<size_t>(outW) * static_cast<size_t>(outH) * 4u;
    if (s.mPixels.size() < bytes) s.mPixels.resize(bytes);
    const bool converted = ConvertPicture(mSws, frame, s.mPixels.data(), outW, outH);
    av_frame_unref(frame);
    if (!converted) return false;
    std::lock_guard<std::mutex> guard(mLock);
    s.mWidth = outW;
    s.mHeight = outH;
    s.mTimeMs = timeMs;
    s.mNumber = number;
    s.mState = SLOT_READY;
    return true;
  }

  // ---- reading ----

  bool NeedsPackets(const StreamDecoder& d, bool done, const PacketQueue& q) const {
    return d.mIndex >= 0 && !done && q.mCount < QUEUE_LOW;
  }

  bool ReadPackets() {
    if (mInputEnded) return false;
    const bool video = NeedsPackets(mFile.mVideo, mVideoDone, mVideoQueue);
    const bool audio = mBuffer && NeedsPackets(mFile.mAudio, mAudioDone, mAudioQueue);
    if (!video && !audio) return false;
    for (int i = 0; i < 16; ++i) {
      const int r = av_read_frame(mFile.mFormat, mReadPacket);
      if (r < 0) {
        // The end of the file, or a read that broke: what came before plays.
        mInputEnded = true;
        return true;
      }
      if (mReadPacket->stream_index == mFile.mVideo.mIndex && !mVideoDone) {
        mVideoQueue.Push(mReadPacket);
      } else if (mBuffer && mReadPacket->stream_index == mFile.mAudio.mIndex && !mAudioDone) {
        mAudioQueue.Push(mReadPacket);
      }
      av_packet_unref(mReadPacket);
    }
    return true;
  }

  // ---- the thread ----

  void StartClockWhenReady() {
    if (mStarted) return;
    const bool soundReady = !mBuffer || mAudioDone || mWrittenBytes >= BytesOfMs(PREFILL_MS);
    bool pictureReady = mVideoDone;
    {
      std::lock_guard<std::mutex> guard(mLock);
      for (const PictureSlot& s : mSlots) pictureReady = pictureReady || s.mState == SLOT_READY;
      if (!soundReady || !pictureReady || mPaused) return;
      mStarted = true;
      mWallStart = PlatformMillis();
      if (mBuffer) {
        PlatformAudioGetPlayCursor(mBuffer, &mLastCursor);
        PlatformAudioPlay(mBuffer);
      }
    }
  }

  void CheckEnd() {
    if (mEnded || !mVideoDone || !(mAudioDone || !mBuffer)) return;
    int64_t clock;
    {
      std::lock_guard<std::mutex> guard(mLock);
      if (!mStarted) return;
      clock = ClockLocked();
    }
    const int64_t videoEnd = mLastVideoMs < 0 ? 0 : mLastVideoMs + mFile.mFrameMs;
    const int64_t audioEnd = mBuffer ? Ms(mAudioEndBytes) : 0;
    if (clock < std::max(videoEnd, audioEnd)) return;
    if (mBuffer) PlatformAudioStop(mBuffer);
    mEnded = true;
    if (mEnd.mWindow) {
      WindowMessage m;
      m.mCode = mEnd.mCode;
      m.mWParam = mEnd.mWParam;
      m.mLParam = mEnd.mLParam;
      PlatformPostMessage(mEnd.mWindow, m);
    }
  }

  void Run() {
    while (!mQuit.load()) {
      bool paused;
      {
        std::lock_guard<std::mutex> guard(mLock);
        paused = mPaused;
      }
      if (paused || mEnded) {
        std::unique_lock<std::mutex> lock(mLock);
        mWake.wait_for(lock, PAUSED_WAIT, [&] { return mQuit.load(); });
        continue;
      }
      bool progressed = ServiceAudio();
      progressed = ServiceVideo() || progressed;
      progressed = ReadPackets() || progressed;
      StartClockWhenReady();
      CheckEnd();
      if (!progressed) {
        std::unique_lock<std::mutex> lock(mLock);
        mWake.wait_for(lock, IDLE_WAIT, [&] { return mQuit.load(); });
      }
    }
  }
};

PlatformMovie* PlatformMovieOpen(const PlatformMovieOpenArgs& args) {
  auto* m = new (std::nothrow) PlatformMovie();
  if (!m) return nullptr;
  const bool audioDevice = PlatformAudioIsOpen();
  if (!OpenMovieFile(m->mFile, args.mHostPath, args.mThreads, audioDevice)) {
    delete m;
    return nullptr;
  }
  m->mEnd = args.mEnd;
  m->mVolume = args.mVolume;
  m->mOutWidth = ClampSide(args.mOutWidth);
  m->mOutHeight = ClampSide(args.mOutHeight);
  bool ok = m->mVideoQueue.Make() && m->mAudioQueue.Make();
  m->mReadPacket = av_packet_alloc();
  m->mVideoFrame = av_frame_alloc();
  m->mSkippedFrame = av_frame_alloc();
  m->mAudioFrame = av_frame_alloc();
  ok = ok && m->mReadPacket && m->mVideoFrame && m->mSkippedFrame && m->mAudioFrame;
  if (ok && m->mFile.mAudio.mIndex >= 0) {
    // Sound the mixer cannot be given is left out; the pictures still play.
    const AVCodecContext* a = m->mFile.mAudio.mCtx;
    AVChannelLayout in{};
    if (a->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&in, a->ch_layout.nb_channels);
    } else {
      av_channel_layout_copy(&in, &a->ch_layout);
    }
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    // Mono goes to both sides at its own level, as a mono sound file does;
    // the resampler's own down-mix would put it 3 dB lower.
    static const double MONO_TO_BOTH[2] = {1.0, 1.0};
    if (swr_alloc_set_opts2(&m->mSwr, &out, AV_SAMPLE_FMT_S16, OUT_RATE, &in, a->sample_fmt, a->sample_rate, 0,
                            nullptr) == 0 &&
        (in.nb_channels != 1 || swr_set_matrix(m->mSwr, MONO_TO_BOTH, 1) == 0) && swr_init(m->mSwr) == 0) {
      m->mBuffer = PlatformAudioCreateBuffer(2, OUT_RATE, 16, AUDIO_BUFFER_BYTES);
    }
    av_channel_layout_uninit(&in);
    if (m->mBuffer) {
      PlatformAudioSetVolume(m->mBuffer, args.mVolume);
      m->mScratch.resize(8192 * OUT_BLOCK);
      m->mAudioDone = false;
    }
  }
  m->mVideoDone = m->mFile.mVideo.mIndex < 0;
  if (ok && m->mFile.mVideo.mIndex >= 0) {
    const size_t bytes = static_cast<size_t>(m->mOutWidth) * static_cast<size_t>(m->mOutHeight) * 4u;
    for (PictureSlot& s : m->mSlots) s.mPixels.resize(bytes);
  }
  if (!ok || (m->mVideoDone && !m->mBuffer)) {
    delete m;
    return nullptr;
  }
  try {
    m->mThread = std::thread([m] { m->Run(); });
  } catch (const std::system_error&) {
    delete m;
    return nullptr;
  }
  return m;
}

void PlatformMovieClose(PlatformMovie* movie) {
  if (!movie) return;
  movie->mQuit = true;
  movie->mFile.mAbort = true;
  {
    std::lock_guard<std::mutex> guard(movie->mLock);
    movie->mWake.notify_all();
  }
  if (movie->mThread.joinable()) movie->mThread.join();
  delete movie;
}

void PlatformMovieStop(PlatformMovie* movie) {
  if (!movie) return;
  std::lock_guard<std::mutex> guard(movie->mLock);
  if (movie->mPaused) return;
  movie->mWallMs = movie->ClockLocked();
  movie->mPaused = true;
  if (movie->mBuffer) PlatformAudioStop(movie->mBuffer);
  movie->mWake.notify_all();
}

void PlatformMovieSetVolume(PlatformMovie* movie, int32_t hundredthsDb) {
  if (!movie) return;
  std::lock_guard<std::mutex> guard(movie->mLock);
  movie->mVolume = std::clamp(hundredthsDb, AUDIO_VOLUME_MIN, 0);
  if (movie->mBuffer) PlatformAudioSetVolume(movie->mBuffer, movie->mVolume);
}

int32_t PlatformMovieVolume(const PlatformMovie* movie) {
  if (!movie) return 0;
  if (movie->mBuffer) return PlatformAudioGetVolume(movie->mBuffer);
  return movie->mVolume;
}

void PlatformMovieSetOutputSize(PlatformMovie* movie, int32_t width, int32_t height) {
  if (!movie) return;
  std::lock_guard<std::mutex> guard(movie->mLock);
  movie->mOutWidth = ClampSide(width);
  movie->mOutHeight = ClampSide(height);
}

bool PlatformMovieHasAudio(const PlatformMovie* movie) { return movie && movie->mBuffer; }
bool PlatformMovieHasVideo(const PlatformMovie* movie) { return movie && movie->mFile.mVideo.mIndex >= 0; }
bool PlatformMovieEnded(const PlatformMovie* movie) { return movie && movie->mEnded.load(); }

int64_t PlatformMovieClockMs(PlatformMovie* movie) {
  if (!movie) return 0;
  std::lock_guard<std::mutex> guard(movie->mLock);
  return movie->ClockLocked();
}

bool PlatformMovieTakePicture(PlatformMovie* movie, PlatformMoviePicture* out) {
  *out = PlatformMoviePicture{};
  if (!movie) return false;
  std::lock_guard<std::mutex> guard(movie->mLock);
  if (movie->AdvanceLocked(movie->ClockLocked(), true) >= 0) movie->mWake.notify_all();
  if (movie->mShown < 0) return false;
  const PictureSlot& s = movie->mSlots[movie->mShown];
  out->mPixels = s.mPixels.data();
  out->mWidth = s.mWidth;
  out->mHeight = s.mHeight;
  out->mTimeMs = s.mTimeMs;
  out->mNumber = s.mNumber;
  out->mFresh = s.mNumber != movie->mLastGiven;
  movie->mLastGiven = s.mNumber;
  return true;
}

int64_t PlatformMovieDecodeAll(const std::string& hostPath, int32_t width, int32_t height, int32_t threads,
                               const std::function<bool(const PlatformMoviePicture&)>& each) {
  MovieFile f;
  if (!OpenMovieFile(f, hostPath, threads, false) || f.mVideo.mIndex < 0) return -1;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<uint8_t> pixels;
  int64_t count = 0;
  int64_t last = -1;
  bool more = packet && frame;
  bool inputEnded = false;
  while (more) {
    const int r = avcodec_receive_frame(f.mVideo.mCtx, frame);
    if (r == AVERROR(EAGAIN)) {
      if (inputEnded) break;
      if (av_read_frame(f.mFormat, packet) < 0) {
        inputEnded = true;
        avcodec_send_packet(f.mVideo.mCtx, nullptr);
        continue;
      }
      if (packet->stream_index == f.mVideo.mIndex && avcodec_send_packet(f.mVideo.mCtx, packet) < 0) {
        inputEnded = true;
        avcodec_send_packet(f.mVideo.mCtx, nullptr);
      }
      av_packet_unref(packet);
      continue;
    }
    if (r < 0) break;
    const int32_t w = width > 0 ? ClampSide(width) : frame->width;
    const int32_t h = height > 0 ? ClampSide(height) : frame->height;
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4u;
    if (pixels.size() < bytes) pixels.resize(bytes);
    PlatformMoviePicture picture;
    picture.mTimeMs = FrameTimeMs(f, f.mVideo, frame, last);
    last = picture.mTimeMs;
    const bool converted = ConvertPicture(sws, frame, pixels.data(), w, h);
    av_frame_unref(frame);
    if (!converted) break;
    picture.mPixels = pixels.data();
    picture.mWidth = w;
    picture.mHeight = h;
    picture.mNumber = count++;
    picture.mFresh = true;
    more = each(picture);
  }
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&packet);
  return count;
}

}  // namespace orv
