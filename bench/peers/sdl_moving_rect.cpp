// The floor of bench_idle: about the least a program can do to move a 16x16
// rectangle over a still window with SDL. It draws into the window's surface
// without GL and hands the desktop only the two small areas that changed each
// frame, paced to a frame rate with SDL's millisecond clock and sleeps.
//
//   sdl_moving_rect <width> <height> <frames per second> [<fd>]
//
// A byte is written to descriptor fd once the first frame is shown. The
// rectangle goes right 300 pixels, one a frame, and back, like the engine's
// game in bench_idle. Runs until it is killed or the window is closed.
#include <SDL.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  const int rate = std::atoi(argv[3]);
  const int readyFd = argc > 4 ? std::atoi(argv[4]) : -1;
  if (width < 32 || height < 32 || rate < 1) return 2;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  // The X server's own framebuffer: by default SDL would draw the window
  // surface through a GL texture, which on a software rasteriser costs
  // several times the rest.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Window* window = SDL_CreateWindow("floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, 0);
  if (window == nullptr) return 1;
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == nullptr) return 1;
  const Uint32 background = SDL_MapRGB(surface->format, 32, 48, 64);
  const Uint32 colour = SDL_MapRGB(surface->format, 240, 200, 40);
  SDL_FillRect(surface, nullptr, background);
  SDL_UpdateWindowSurface(window);

  constexpr int SIZE = 16;
  constexpr int TRAVEL = 300;
  SDL_Rect rect{100, height / 2, SIZE, SIZE};
  int step = 0;
  // Frame times in 16.16 milliseconds, so that 60 frames take a second.
  const Uint32 frameTime = 65536000u / static_cast<Uint32>(rate);
  Uint32 carry = 0;
  Uint32 due = SDL_GetTicks();
  bool reported = false;
  for (;;) {
    SDL_Event event;
    while (SDL_PollEvent(&event))
      if (event.type == SDL_QUIT) return 0;
    SDL_Rect old = rect;
    rect.x = 100 + (step < TRAVEL ? step : 2 * TRAVEL - step);
    step = (step + 1) % (2 * TRAVEL);
    SDL_FillRect(surface, &old, background);
    SDL_FillRect(surface, &rect, colour);
    SDL_Rect changed[2] = {old, rect};
    SDL_UpdateWindowSurfaceRects(window, changed, 2);
    if (!reported && readyFd >= 0) {
      const char byte = 1;
      reported = write(readyFd, &byte, 1) == 1;
    }
    carry = (carry & 0xFFFFu) + frameTime;
    due += carry >> 16;
    const Uint32 now = SDL_GetTicks();
    if (static_cast<int32_t>(due - now) > 0) {
      SDL_Delay(due - now);
    } else {
      due = now;
    }
  }
}
