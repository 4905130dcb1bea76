// WAV data in formats other than 8/16-bit PCM, decoded once through
// libavcodec into 16-bit PCM.
#include "platform/audio_convert.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orv {

namespace {

// Larger output than this is refused: no game ships a sound that big, and a
// bad header must not make us try.
constexpr size_t MAX_CONVERTED_BYTES = 512u << 20;

AVCodecID CodecOfTag(uint16_t tag, uint16_t bits) {
  switch (tag) {
    case 0x0001:  // PCM in widths the buffers do not take (8 and 16 bits only arrive extensible)
      if (bits == 8) return AV_CODEC_ID_PCM_U8;
      if (bits == 16) return AV_CODEC_ID_PCM_S16LE;
      if (bits == 24) return AV_CODEC_ID_PCM_S24LE;
      if (bits == 32) return AV_CODEC_ID_PCM_S32LE;
      return AV_CODEC_ID_NONE;
    case 0x0002: return AV_CODEC_ID_ADPCM_MS;
    case 0x0003: return bits == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F32LE;
    case 0x0006: return AV_CODEC_ID_PCM_ALAW;
    case 0x0007: return AV_CODEC_ID_PCM_MULAW;
    case 0x0011: return AV_CODEC_ID_ADPCM_IMA_WAV;
    case 0x0031: return AV_CODEC_ID_GSM_MS;
    case 0x0055: return AV_CODEC_ID_MP3;
    default: return AV_CODEC_ID_NONE;
  }
}

constexpr uint16_t TAG_EXTENSIBLE = 0xFFFE;
constexpr size_t EXTENSIBLE_EXTRA = 22;  // valid bits, channel mask, sub-format
// The sub-format after its leading 16-bit tag: the rest of the GUID that
// every plain format tag takes in an extensible header.
constexpr uint8_t SUB_FORMAT_REST[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The format tag a header stands for: an extensible header names it in its
// sub-format; 0 when that sub-format is none of the plain tags.
uint16_t PlainTagOf(const PlatformWaveFormat& format) {
  if (format.mFormatTag != TAG_EXTENSIBLE) return format.mFormatTag;
  if (format.mExtra.size() < EXTENSIBLE_EXTRA) return 0;
  const uint8_t* sub = format.mExtra.data() + 6;
  if (std::memcmp(sub + 2, SUB_FORMAT_REST, sizeof SUB_FORMAT_REST) != 0) return 0;
  return static_cast<uint16_t>(sub[0] | (sub[1] << 8));
}

// Float data may hold NaN: it is heard as silence.
int16_t ToS16(double v) {
  if (std::isnan(v)) return 0;
  const double s = std::round(v * 32768.0);
  return static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
}

// One decoded sample as a value in [-1, 1).
double SampleValue(const AVFrame* f, int channel, int index, int channels) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const uint8_t* base = planar ? f->extended_data[channel] : f->extended_data[0];
  const int at = planar ? index : index * channels + channel;
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: return (base[at] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16: {
      int16_t v;
      std::memcpy(&v, base + 2 * at, 2);
      return v / 32768.0;
    }
    case AV_SAMPLE_FMT_S32: {
      int32_t v;
      std::memcpy(&v, base + 4 * at, 4);
      return v / 2147483648.0;
    }
    case AV_SAMPLE_FMT_FLT: {
      float v;
      std::memcpy(&v, base + 4 * at, 4);
      return v;
    }
    case AV_SAMPLE_FMT_DBL: {
      double v;
      std::memcpy(&v, base + 8 * at, 8);
      return v;
    }
    default: return 0.0;
  }
}

struct Decoder {
  AVCodecContext* mContext = nullptr;
  AVPacket* mPacket = nullptr;
  AVFrame* mFrame = nullptr;
  ~Decoder() {
    av_frame_free(&mFrame);
    av_packet_free(&mPacket);
    avcodec_free_context(&mContext);
  }
};

// Appends every frame the decoder has ready; negative on an output error.
int32_t Drain(Decoder& d, std::vector<uint8_t>& out) {
  for (;;) {
    const int r = avcodec_receive_frame(d.mContext, d.mFrame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return 0;  // a broken block yields nothing, like a converter that skips it
    const int channels = d.mFrame->ch_layout.nb_channels;
    if (channels < 1 || channels > 2) return -10320;
    const size_t add = static_cast<size_t>(d.mFrame->nb_samples) * channels * 2;
    if (out.size() + add > MAX_CONVERTED_BYTES) return -10220;
    const size_t at = out.size();
    out.resize(at + add);
    uint8_t* p = out.data() + at;
    for (int i = 0; i < d.mFrame->nb_samples; ++i) {
      for (int c = 0; c < channels; ++c) {
        const int16_t v = ToS16(SampleValue(d.mFrame, c, i, channels));
        *p++ = static_cast<uint8_t>(v & 0xff);
        *p++ = static_cast<uint8_t>((v >> 8) & 0xff);
      }
    }
    av_frame_unref(d.mFrame);
  }
}

}  // namespace

int32_t PlatformConvertWaveToPcm16(const PlatformWaveFormat& format, const uint8_t* data, uint32_t size,
                                   std::vector<uint8_t>& out, uint16_t* channels, uint32_t* rate) {
  out.clear();
  // A bad file is refused by its code; the decoders' own complaints about it
  // are kept off the terminal.
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  const uint16_t tag = PlainTagOf(format);
  const AVCodecID id = CodecOfTag(tag, format.mBitsPerSample);
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (!codec) return -10200;
  if (format.mChannels < 1 || format.mChannels > 2 || format.mSamplesPerSec == 0 ||
      format.mSamplesPerSec > 384000) {
    return -10310;
  }
  Decoder d;
  d.mContext = avcodec_alloc_context3(codec);
  d.mPacket = av_packet_alloc();
  d.mFrame = av_frame_alloc();
  if (!d.mContext || !d.mPacket || !d.mFrame) return -10210;
  d.mContext->sample_rate = static_cast<int>(format.mSamplesPerSec);
  av_channel_layout_default(&d.mContext->ch_layout, format.mChannels);
  d.mContext->block_align = format.mBlockAlign;
  d.mContext->bits_per_coded_sample = format.mBitsPerSample;
  d.mContext->bit_rate = static_cast<int64_t>(format.mAvgBytesPerSec) * 8;
  // The extensible header's extra bytes describe the layout, not the codec.
  if (!format.mExtra.empty() && format.mFormatTag != TAG_EXTENSIBLE) {
    d.mContext->extradata =
        static_cast<uint8_t*>(av_mallocz(format.mExtra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!d.mContext->extradata) return -10210;
    std::memcpy(d.mContext->extradata, format.mExtra.data(), format.mExtra.size());
    d.mContext->extradata_size = static_cast<int>(format.mExtra.size());
  }
  if (avcodec_open2(d.mContext, codec, nullptr) < 0) return -10310;

  // Block formats are fed one block per packet; the others in pieces of
  // whole blocks.
  uint32_t piece = format.mBlockAlign;
  if (piece == 0) piece = 1;
  if (piece < 1024 && id != AV_CODEC_ID_ADPCM_MS && id != AV_CODEC_ID_ADPCM_IMA_WAV && id != AV_CODEC_ID_GSM_MS) {
    piece *= std::max<uint32_t>(1, 4096 / piece);
  }
  for (uint32_t at = 0; at < size; at += piece) {
    const uint32_t n = std::min(piece, size - at);
    if (av_new_packet(d.mPacket, static_cast<int>(n)) < 0) return -10210;
    std::memcpy(d.mPacket->data, data + at, n);
    const int sent = avcodec_send_packet(d.mContext, d.mPacket);
    av_packet_unref(d.mPacket);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) break;
    if (const int32_t r = Drain(d, out); r < 0) return r;
  }
  avcodec_send_packet(d.mContext, nullptr);
  if (const int32_t r = Drain(d, out); r < 0) return r;
  const int outChannels = d.mContext->ch_layout.nb_channels;
  if (outChannels < 1 || outChannels > 2) return -10320;
  *channels = static_cast<uint16_t>(outChannels);
  *rate = static_cast<uint32_t>(d.mContext->sample_rate);
  return 0;
}

}  // namespace orv
