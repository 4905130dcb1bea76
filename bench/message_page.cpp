// One full message page, about 400 Japanese and Latin characters in 24-pixel
// cells, smooth and with a two-colour gradient, typed at once (instant mode)
// into a 1280x720 text layer through the message text's own step, line
// breaking and glyph drawing; side by side with SDL_ttf rendering the same
// text in the same font file with its blended mode, wrapped at the same
// width. Both keep their glyph caches warm across iterations; the cold first
// page is shown on its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "common/sjis.h"
#include "display/glyph.h"
#include "display/message_text.h"
#include "layers/layer_record.h"
#include "platform/font.h"
#include "platform/text.h"
#include "ratio.h"
#include "runtime/tree.h"

#ifdef ORVANE_HAVE_SDL_TTF
#include <SDL_ttf.h>
#endif

namespace {

using namespace orv;

constexpr int32_t LAYER_W = 1280;
constexpr int32_t LAYER_H = 720;
constexpr int32_t CELL = 24;
const char* const FONT_FILE = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

const char* const PAGE_UTF8 =
    "夕暮れの空を、光の球がゆっくりと渡っていく。街の灯りがひとつ、またひとつと点り始めた。"
    "The orb of light drifts across the dusk, and the first lamps of the town come on one by one. "
    "遠くで鐘が鳴っている。「もうすぐ夜が来るね」と彼女は言った。"
    "She said it softly, as if the night might hear her and hurry. "
    "風が丘を越えて、草の匂いを運んでくる。僕たちは何も言わずに、ただ空を見上げていた。"
    "Nobody spoke; we only watched the sky turn from gold to violet, and then to a deep, quiet blue. "
    "やがて、新しい朝が来る。それまでは、この静けさの中で待っていよう。";

struct Page {
  std::string mSjis;
  NamedNode mNode;
  LayerRecord mLayer;
  int32_t mChars = 0;
};

// The message text, filled once with the page's characters and style; each
// run rewinds it and steps it in instant mode.
bool PreparePage(Page& page) {
  const FontBackend* backend = PlatformFontFileBackend(FONT_FILE);
  if (!backend) return false;
  PlatformSetFontBackend(backend);
  InitFontList();
  if (CreateMessageTextState() != 0) return false;
  page.mSjis = Utf8ToCp932(PAGE_UTF8);
  page.mLayer.mWidth = LAYER_W;
  page.mLayer.mHeight = LAYER_H;
  page.mLayer.mPixels = ReallocPixelBuffer(nullptr, LAYER_W, LAYER_H, nullptr);
  if (!page.mLayer.mPixels) return false;
  page.mNode.mPayload = &page.mLayer;
  MessageTextState& m = *g_MessageText;
  m.mTextLayer = &page.mNode;
  m.mSmooth = 1;
  m.mBackground = 0;
  const size_t n = page.mSjis.size();
  std::memcpy(m.mText, page.mSjis.data(), n);
  m.mTextLength = static_cast<int32_t>(n);
  int32_t codes = 0;
  for (size_t p = 0; p < n; ++codes) {
    const bool twoByte = IsSjisLead(static_cast<uint8_t>(page.mSjis[p])) && p + 1 < n;
    m.mCodes[codes] = twoByte ? TEXT_CODE_DOUBLE : TEXT_CODE_SINGLE;
    m.mWidths[codes] = CELL;
    m.mHeights[codes] = CELL;
    m.mColors[codes] = 0xFFFFFF;
    m.mSecondColors[codes] = 0xA0C0FF;
    m.mGradientKinds[codes] = 1;
    p += twoByte ? 2 : 1;
  }
  m.mCodes[codes] = TEXT_CODE_END;
  m.mCodeCount = codes + 1;
  page.mChars = codes;
  return true;
}

void DrawPage() {
  MessageTextState& m = *g_MessageText;
  m.mCodeReadIndex = 0;
  m.mTextReadPos = 0;
  m.mPenX = 0;
  m.mPenY = 0;
  g_TextInstant = 1;
  StepMessageText();
}

Page& TheFirstPage() {
  static Page page;
  static bool ready = PreparePage(page);
  (void)ready;
  return page;
}

void BM_MessagePage(benchmark::State& state) {
  Page& page = TheFirstPage();
  if (!g_MessageText || !page.mLayer.mPixels) {
    state.SkipWithError("no font file or no memory");
    return;
  }
  DrawPage();
  for (auto _ : state) {
    DrawPage();
    benchmark::ClobberMemory();
  }
  state.counters["chars"] = page.mChars;
  state.counters["pen_y"] = g_MessageText->mPenY;
}

void BM_MessagePageCold(benchmark::State& state) {
  Page& page = TheFirstPage();
  if (!g_MessageText || !page.mLayer.mPixels) {
    state.SkipWithError("no font file or no memory");
    return;
  }
  for (auto _ : state) {
    FreeFontSlotObjects();
    DrawPage();
    benchmark::ClobberMemory();
  }
}

#ifdef ORVANE_HAVE_SDL_TTF
void BM_SdlTtfBlended(benchmark::State& state) {
  if (TTF_WasInit() == 0 && TTF_Init() != 0) {
    state.SkipWithError("TTF_Init failed");
    return;
  }
  TTF_Font* font = TTF_OpenFont(FONT_FILE, CELL);
  if (!font) {
    state.SkipWithError("no font file");
    return;
  }
  const SDL_Color white = {255, 255, 255, 255};
  SDL_Surface* warm = TTF_RenderUTF8_Blended_Wrapped(font, PAGE_UTF8, white, LAYER_W);
  SDL_FreeSurface(warm);
  for (auto _ : state) {
    SDL_Surface* s = TTF_RenderUTF8_Blended_Wrapped(font, PAGE_UTF8, white, LAYER_W);
    benchmark::DoNotOptimize(s);
    SDL_FreeSurface(s);
  }
  TTF_CloseFont(font);
}
BENCHMARK(BM_SdlTtfBlended)->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(BM_MessagePage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessagePageCold)->Unit(benchmark::kMicrosecond);

// The cache on a second page, and the heap allocations of cached pages.
std::vector<std::string> CacheNotes() {
  Page& page = TheFirstPage();
  if (!g_MessageText || !page.mLayer.mPixels) return {};
  FreeFontSlotObjects();
  DrawPage();
  ResetGlyphCacheStats();
  DrawPage();
  const GlyphCacheStats stats = GetGlyphCacheStats();
  char hit[96];
  std::snprintf(hit, sizeof hit, "glyph cache hit rate on the second page: %.1f%% (%llu of %llu)",
                100.0 * static_cast<double>(stats.mHits) / static_cast<double>(stats.mHits + stats.mMisses),
                static_cast<unsigned long long>(stats.mHits),
                static_cast<unsigned long long>(stats.mHits + stats.mMisses));
  std::vector<std::string> notes = {hit};
#if ORVANE_BENCH_COUNTS_ALLOCATIONS
  constexpr int PAGES = 100;
  const uint64_t before = orv::bench::HeapAllocationCount();
  for (int i = 0; i < PAGES; ++i) DrawPage();
  char heap[96];
  std::snprintf(heap, sizeof heap, "heap allocations per cached page: %.2f",
                static_cast<double>(orv::bench::HeapAllocationCount() - before) / PAGES);
  notes.push_back(heap);
#endif
  return notes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> notes = CacheNotes();
  return orv::bench::RunWithRatios(
      argc, argv,
      {orv::bench::Compare("message page / SDL_ttf", "BM_MessagePage", "BM_SdlTtfBlended", orv::bench::Goal::AT_MOST,
                           1)},
      5, notes);
}
