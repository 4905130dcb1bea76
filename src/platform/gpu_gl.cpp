// The GPU on OpenGL 3.3 core. The context comes from SDL (a hidden GL
// window, made on the main thread) where SDL has a real video driver, else
// from EGL without a surface (Mesa's software rasteriser when there is no
// GPU, as headless runs have). Everything is drawn into framebuffer objects;
// nothing is ever shown through GL.
#include "platform/gpu.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "common/engine_state.h"
#include "platform/foreign_window_x11.h"
#include "platform/window_system.h"

namespace orv {

// Live() compares mDevice with s_deviceNumber, so a texture that outlives its device counts as
// dead. Upload, draw and render-target calls then skip it, and releasing it frees only the struct,
// because its GL names belonged to the destroyed context.
struct GpuTexture {
  GLuint mName = 0;
  GLuint mFramebuffer = 0;  // made the first time the texture is a render target
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  GpuTextureFormat mFormat = GPU_FORMAT_BGRA8;
  uint32_t mDevice = 0;  // the device it was made on
};

namespace {

// ---- test seams ----
struct FailRule {
  // mFrom is the 1-based number of the first call that fails, and 0 turns the rule off. mCount is
  // how many calls in a row fail from there: mFrom 3 and mCount 2 fail the third and fourth calls.
  int32_t mFrom = 0;
  int32_t mCount = 0;
};
// There is one rule and one running count for each GpuCall, indexed by the enum value.
std::array<FailRule, GPU_CALL_COUNT> s_fail{};
std::array<int32_t, GPU_CALL_COUNT> s_calls{};
// This is a one-shot flag: PlatformGpuNeedsReset reports it once and clears it.
bool s_forceReset = false;
// Zero means no override, so PlatformGpuShaderLevel answers from the context.
int32_t s_shaderLevelOverride = 0;
// Each GL object made is counted here, and the count is never lowered by deletions.
int64_t s_objectsCreated = 0;
// This holds a copy of the vertices of the last quad drawn, for tests to inspect.
TileVertex s_lastQuad[4];

// Counts the call; true when the test seam makes it fail.
bool CallFails(GpuCall call) {
  // Every call is counted, whether or not a rule is set or the call fails. With mFrom 2 and mCount
  // 1, calls 1, 2 and 3 give n = 1, 2, 3, and only n = 2 lies in [2, 3).
  const int32_t n = ++s_calls[call];
  const FailRule& r = s_fail[call];
  return r.mFrom > 0 && n >= r.mFrom && n < r.mFrom + r.mCount;
}

#ifndef NDEBUG
// Debug builds hear of every GL error as the call makes it, in the driver's
// words, which name the call. Where the driver cannot tell, the checks
// below name the last call they follow.
bool s_errorsHeard = false;

// Only messages of the error type are printed; ListenForGlErrors also mutes every other type at
// the driver.
void APIENTRY ReportGlError(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void*) {
  if (type == GL_DEBUG_TYPE_ERROR) std::fprintf(stderr, "orvane: GL error: %s\n", message);
}

// A core profile has no single extension string, so each indexed name is compared in turn.
bool HasExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (e && std::strcmp(e, name) == 0) return true;
  }
  return false;
}

void ListenForGlErrors() {
  // The entry points come through PlatformGpuGetProcAddress, so this works under either backend.
  auto callback = reinterpret_cast<PFNGLDEBUGMESSAGECALLBACKPROC>(PlatformGpuGetProcAddress("glDebugMessageCallback"));
  auto control = reinterpret_cast<PFNGLDEBUGMESSAGECONTROLPROC>(PlatformGpuGetProcAddress("glDebugMessageControl"));
  s_errorsHeard = callback && control && HasExtension("GL_KHR_debug");
  if (!s_errorsHeard) return;
  glEnable(GL_DEBUG_OUTPUT);
  // Synchronous output makes the callback run inside the failing call on the calling thread, so
  // the message follows the call that caused it.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  // All messages are muted first and then errors alone are enabled; in the other order the blanket
  // mute would switch errors off again.
  control(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
  control(GL_DONT_CARE, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
  callback(ReportGlError, nullptr);
}
#endif

// Takes every error the call left behind and tells whether one of them was
// running out of memory.
bool OutOfMemoryAfter([[maybe_unused]] const char* call) {
  bool outOfMemory = false;
  // GL keeps error flags until they are read, so the loop drains all of them; a flag left behind
  // would be blamed on a later check.
  for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
    outOfMemory = outOfMemory || e == GL_OUT_OF_MEMORY;
#ifndef NDEBUG
    // When the debug callback is installed it has already reported this error, so nothing is
    // printed twice.
    if (!s_errorsHeard) std::fprintf(stderr, "orvane: GL error 0x%04x after %s\n", e, call);
#endif
  }
  return outOfMemory;
}

#ifndef NDEBUG
// GL_CHECK discards the result. NewTexture and PlatformGpuCreateReadBack call OutOfMemoryAfter
// directly, so their memory check runs in release builds too.
#define GL_CHECK(name) OutOfMemoryAfter(name)
#else
#define GL_CHECK(name) ((void)0)
#endif

// ---- context ----
enum class Backend { NONE, SDL, EGL };
// PlatformGpuOpen picks the backend and PlatformGpuCreateDevice may switch it from SDL to EGL.
// Once it is EGL, PlatformGpuOpen keeps EGL even after a close.
Backend s_backend = Backend::NONE;
bool s_opened = false;
// The display stays initialised across PlatformGpuClose and is reused by every later device.
EGLDisplay s_display = EGL_NO_DISPLAY;
EGLContext s_eglContext = EGL_NO_CONTEXT;
// The window and the SDL context are made and destroyed only inside PlatformRunOnMainThread.
SDL_Window* s_sdlWindow = nullptr;
SDL_GLContext s_sdlContext = nullptr;
// A context made ahead on another thread, with the device's objects and the
// effect in it, current nowhere: the device takes it instead of making one.
EGLContext s_aheadContext = EGL_NO_CONTEXT;
// Counts the devices made: a texture of an earlier device names nothing (or
// another object) on the current one.
uint32_t s_deviceNumber = 0;
// t_useDepth is how deeply GpuUse scopes nest on this thread; only the outermost scope binds and
// unbinds. t_bound records whether this thread has made the context current.
thread_local int32_t t_useDepth = 0;
thread_local bool t_bound = false;

// This tells whether a device exists, not whether its context is current on the calling thread.
bool HasContext() { return s_eglContext != EGL_NO_CONTEXT || s_sdlContext != nullptr; }

// A texture of the current device.
bool Live(const GpuTexture* t) { return t && t->mDevice == s_deviceNumber && HasContext(); }

// An EGL context is bound with no surface. An SDL context needs its hidden window. With no backend
// nothing is bound and the call returns false.
bool MakeCurrent() {
  if (s_backend == Backend::EGL) return eglMakeCurrent(s_display, EGL_NO_SURFACE, EGL_NO_SURFACE, s_eglContext) == EGL_TRUE;
  if (s_backend == Backend::SDL) return SDL_GL_MakeCurrent(s_sdlWindow, s_sdlContext) == 0;
  return false;
}

void ReleaseCurrent() {
  if (s_backend == Backend::EGL) eglMakeCurrent(s_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (s_backend == Backend::SDL) SDL_GL_MakeCurrent(s_sdlWindow, nullptr);
}

// SDL gives a context where it drives a real display.
bool SdlCanGiveContext() {
  // When SDL video is not initialised, or its driver is offscreen or dummy, the EGL path is used
  // instead.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

bool CreateSdlContext() {
  bool ok = false;
  PlatformRunOnMainThread([&ok] {
    // These attributes are set before SDL_GL_CreateContext, which reads them to make a 3.3 core
    // context.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    // A server that refuses GL contexts (indirect rendering switched off,
    // a broken driver) answers with an X error, which must not end the
    // process: any error here means no context from SDL.
    X11BeginErrorTrap();
    // The window is 1x1 and hidden: it exists only so the context has a drawable and is never
    // shown.
    s_sdlWindow = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (s_sdlWindow) s_sdlContext = SDL_GL_CreateContext(s_sdlWindow);
    // The frame thread binds it when it draws.
    if (s_sdlContext) SDL_GL_MakeCurrent(s_sdlWindow, nullptr);
    // A context made while the server raised an X error still counts as refused, and the code
    // below tears it down.
    const bool refused = X11EndErrorTrap();
    ok = s_sdlContext != nullptr && !refused;
    if (ok) return;
    // Teardown gets its own trap because destroying objects on a refusing server can raise X
    // errors as well.
    X11BeginErrorTrap();
    if (s_sdlContext) SDL_GL_DeleteContext(s_sdlContext);
    s_sdlContext = nullptr;
    if (s_sdlWindow) SDL_DestroyWindow(s_sdlWindow);
    s_sdlWindow = nullptr;
    X11EndErrorTrap();
  });
  return ok;
}

bool OpenEglDisplay() {
  // Repeat calls return at once, so the display is initialised only once per process.
  if (s_display != EGL_NO_DISPLAY) return true;
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // The surfaceless platform needs no window system. If it is unavailable, the default display is
  // tried.
  if (getPlatformDisplay) s_display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (s_display == EGL_NO_DISPLAY) s_display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (s_display == EGL_NO_DISPLAY) return false;
  if (eglInitialize(s_display, nullptr, nullptr) != EGL_TRUE) {
    // The handle is cleared on failure so that the next call tries again from the start.
    s_display = EGL_NO_DISPLAY;
    return false;
  }
  return true;
}

bool NewEglContext(EGLContext* context) {
  // The bound API is per thread and must be desktop GL before eglCreateContext, or the context
  // would be made for another API.
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) return false;
  const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // If no config matches, config stays null and context creation is tried with it anyway; no
  // surface ever uses it.
  if (eglChooseConfig(s_display, configAttribs, &config, 1, &count) != EGL_TRUE || count < 1) config = nullptr;
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  *context = eglCreateContext(s_display, config, EGL_NO_CONTEXT, contextAttribs);
  return *context != EGL_NO_CONTEXT;
}

bool CreateEglContext() { return NewEglContext(&s_eglContext); }

// ---- fixed objects of the device ----
struct Program {
  GLuint mName = 0;
  GLint mTargetSize = -1;
  GLint mTex0 = -1, mTex1 = -1;
  GLint mColorArg = -1, mAlphaArg = -1, mStage1 = -1, mFactor = -1;
  GLint mAlphaVal = -1, mFadeVal = -1, mOneMinusFade = -1, mFadeVal2 = -1;
};

// The vertex buffer holds exactly one quad of four TileVertex and is refilled on every draw.
GLuint s_vertexBuffer = 0;
GLuint s_vertexArray = 0;  // the vertex layout
GLuint s_fixedSampler = 0;  // units 0 and 1 of the fixed stages
GLuint s_linearSampler = 0;  // Samp1 of the effect
GLuint s_pointSampler = 0;   // Samp2 of the effect
GLuint s_blackTexture = 0;   // what an empty stage samples
Program s_fixed;
// This array is indexed directly by the GpuPass value: the fade pass uses FADE_SHADER and any
// other pass uses MASK_SHADER.
Program s_passes[2];
// s_effect is only a flag; the pass programs link when they are first drawn.
bool s_effect = false;
bool s_techniqueFound = false;
GLuint s_readBackBuffer = 0;
int32_t s_readBackWidth = 0, s_readBackHeight = 0;
// s_target is the texture whose framebuffer is bound for drawing. It is cleared when that texture
// is released.
GpuTexture* s_target = nullptr;
// The staged size is set by PlatformGpuStageUpload and read by each following upload.
int32_t s_stageWidth = 0, s_stageHeight = 0;

// All three programs share this vertex shader, and positions arrive in pixels. For a target 640
// wide, x = -0.5 maps to (0/640)*2-1 = -1 and x = 639.5 maps to +1. y is not flipped, so pixel row
// y is framebuffer row y, as counted by glScissor and glReadPixels.
const char* VERTEX_SHADER = R"(#version 330 core
layout(location = 0) in vec4 aPos;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec2 aUv;
uniform vec2 uTargetSize;
out vec4 vColor;
out vec2 vUv;
void main() {
  // Pixel centres lie on whole numbers; GL's lie half a pixel further.
  vec2 p = (aPos.xy + 0.5) / uTargetSize * 2.0 - 1.0;
  gl_Position = vec4(p, 0.0, 1.0);
  vColor = aColor;
  vUv = aUv;
}
)";

// uColorArg 0 takes the texture colour and any other value multiplies it by the vertex colour.
// uAlphaArg 0 takes texture alpha, 1 multiplies it by vertex alpha, and other values by factor
// alpha. uStage1 1 mixes towards tex1 and 2 towards the factor colour: with a = 0.25, stage 2 and
// a white factor, c becomes c*0.25 + 0.75.
const char* FIXED_SHADER = R"(#version 330 core
in vec4 vColor;
in vec2 vUv;
out vec4 oColor;
uniform sampler2D uTex0;
uniform sampler2D uTex1;
uniform int uColorArg;
uniform int uAlphaArg;
uniform int uStage1;
uniform vec4 uFactor;
void main() {
  vec4 t = texture(uTex0, vUv);
  vec3 c = uColorArg == 0 ? t.rgb : t.rgb * vColor.rgb;
  float a = uAlphaArg == 0 ? t.a : (uAlphaArg == 1 ? t.a * vColor.a : t.a * uFactor.a);
  if (uStage1 == 1) c = c * a + texture(uTex1, vUv).rgb * (1.0 - a);
  else if (uStage1 == 2) c = c * a + uFactor.rgb * (1.0 - a);
  oColor = vec4(c, a);
}
)";

// Pass0: the two-layer fade; 1 - F comes once per draw.
const char* FADE_SHADER = R"(#version 330 core
in vec2 vUv;
out vec4 oColor;
uniform sampler2D OV_Texture1;
uniform sampler2D OV_Texture2;
uniform float OV_AlphaVal;
uniform float OV_FadeVal;
uniform float uOneMinusFade;
void main() {
  vec4 o = texture(OV_Texture1, vUv) * uOneMinusFade + texture(OV_Texture2, vUv) * OV_FadeVal;
  oColor = vec4(o.rgb, o.a * OV_AlphaVal);
}
)";

// Pass1: the mask transition.
const char* MASK_SHADER = R"(#version 330 core
in vec2 vUv;
out vec4 oColor;
uniform sampler2D OV_Texture1;
uniform sampler2D OV_Texture2;
uniform float OV_AlphaVal;
uniform float OV_FadeVal;
uniform float OV_FadeVal2;
void main() {
  vec4 l = texture(OV_Texture1, vUv);
  float m = texture(OV_Texture2, vUv).r;
  oColor = vec4(l.rgb, l.a * OV_AlphaVal * clamp((OV_FadeVal - m / 2.0) * OV_FadeVal2, 0.0, 1.0));
}
)";

// On failure the log is printed, cut to 1023 characters, the shader is deleted and 0 is returned.
GLuint CompileShader(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::fprintf(stderr, "orvane: shader: %s\n", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// The vertex shader is compiled again for each program. Both shaders are deleted after linking,
// while the program keeps them attached until it is deleted itself.
bool LinkProgram(Program& p, const char* fragment) {
  GLuint vs = CompileShader(GL_VERTEX_SHADER, VERTEX_SHADER);
  GLuint fs = vs ? CompileShader(GL_FRAGMENT_SHADER, fragment) : 0;
  if (!fs) {
    if (vs) glDeleteShader(vs);
    return false;
  }
  p.mName = glCreateProgram();
  // Only the program is counted here, not its shaders.
  ++s_objectsCreated;
  glAttachShader(p.mName, vs);
  glAttachShader(p.mName, fs);
  glLinkProgram(p.mName);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p.mName, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(p.mName);
    // Resetting p leaves mName at 0, so the next LinkedProgram call tries to link again.
    p = Program{};
    return false;
  }
  p.mTargetSize = glGetUniformLocation(p.mName, "uTargetSize");
  p.mTex0 = glGetUniformLocation(p.mName, "uTex0");
  p.mTex1 = glGetUniformLocation(p.mName, "uTex1");
  p.mColorArg = glGetUniformLocation(p.mName, "uColorArg");
  p.mAlphaArg = glGetUniformLocation(p.mName, "uAlphaArg");
  p.mStage1 = glGetUniformLocation(p.mName, "uStage1");
  p.mFactor = glGetUniformLocation(p.mName, "uFactor");
  p.mAlphaVal = glGetUniformLocation(p.mName, "OV_AlphaVal");
  p.mFadeVal = glGetUniformLocation(p.mName, "OV_FadeVal");
  p.mOneMinusFade = glGetUniformLocation(p.mName, "uOneMinusFade");
  p.mFadeVal2 = glGetUniformLocation(p.mName, "OV_FadeVal2");
  // The program must be in use for glUniform to reach it. The sampler uniforms point once at units
  // 0 and 1, where Unit() binds the textures on each draw.
  glUseProgram(p.mName);
  if (p.mTex0 >= 0) glUniform1i(p.mTex0, 0);
  if (p.mTex1 >= 0) glUniform1i(p.mTex1, 1);
  const GLint t1 = glGetUniformLocation(p.mName, "OV_Texture1");
  const GLint t2 = glGetUniformLocation(p.mName, "OV_Texture2");
  if (t1 >= 0) glUniform1i(t1, 0);
  if (t2 >= 0) glUniform1i(t2, 1);
  GL_CHECK("glLinkProgram");
  return true;
}

// The program is reset to its default, so the next LinkedProgram call links it anew.
void DeleteProgram(Program& p) {
  if (p.mName) glDeleteProgram(p.mName);
  p = Program{};
}

// Clamping to the edge keeps linear filtering at a quad's border from pulling texels in from the
// opposite side.
GLuint MakeSampler(GLint mag, GLint min) {
  GLuint s = 0;
  glGenSamplers(1, &s);
  ++s_objectsCreated;
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, mag);
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, min);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return s;
}

// An unknown factor falls back to GL_ONE, and in BlendOp an unknown op falls back to adding.
GLenum BlendFactor(GpuBlendFactor f) {
  switch (f) {
    case GPU_BLEND_ZERO: return GL_ZERO;
    case GPU_BLEND_ONE: return GL_ONE;
    case GPU_BLEND_SRC_COLOR: return GL_SRC_COLOR;
    case GPU_BLEND_INV_SRC_COLOR: return GL_ONE_MINUS_SRC_COLOR;
    case GPU_BLEND_SRC_ALPHA: return GL_SRC_ALPHA;
    case GPU_BLEND_INV_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case GPU_BLEND_INV_DEST_COLOR: return GL_ONE_MINUS_DST_COLOR;
  }
  return GL_ONE;
}

GLenum BlendOp(GpuBlendOp op) {
  switch (op) {
    case GPU_BLEND_ADD: return GL_FUNC_ADD;
    case GPU_BLEND_REV_SUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case GPU_BLEND_MIN: return GL_MIN;
    case GPU_BLEND_MAX: return GL_MAX;
  }
  return GL_FUNC_ADD;
}

// Zero selects nearest and any other value selects linear, so 1 and 2 both filter linearly.
GLint FilterOf(int32_t f) { return f == 0 ? GL_NEAREST : GL_LINEAR; }

// A zero texture binds the 1x1 black texture, so an empty stage samples opaque black (0, 0, 0, 1).
// The active unit is left at `unit`.
void Unit(GLuint unit, GLuint texture, GLuint sampler) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture ? texture : s_blackTexture);
  glBindSampler(unit, sampler);
}

// The device's own objects, on the current context. Its programs are linked
// on first use: the first compile sets up the driver's compiler, which costs
// as much as the context, and a frame that draws no quad needs none.
void BuildDeviceObjects() {
  glGenBuffers(1, &s_vertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, s_vertexBuffer);
  // The buffer is allocated empty at one quad's size; each draw fills it with glBufferSubData.
  glBufferData(GL_ARRAY_BUFFER, 4 * sizeof(TileVertex), nullptr, GL_STREAM_DRAW);
  s_fixedSampler = MakeSampler(GL_LINEAR, GL_LINEAR);
  s_linearSampler = MakeSampler(GL_LINEAR, GL_LINEAR);
  s_pointSampler = MakeSampler(GL_NEAREST, GL_NEAREST);
  glGenTextures(1, &s_blackTexture);
  // This counts the vertex buffer and the black texture; MakeSampler counted the three samplers.
  s_objectsCreated += 2;
  glBindTexture(GL_TEXTURE_2D, s_blackTexture);
  // The bytes are B, G, R, A, to match the GL_BGRA upload, so the texel is black with full alpha.
  const uint8_t black[4] = {0, 0, 0, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, black);
  // Limiting the texture to its base level makes it complete without mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_DITHER);
  glEnable(GL_BLEND);
  // Alignment 1 keeps rows tightly packed: a BGRA4 row 3 texels wide is 6 bytes, which 4-byte
  // alignment would pad.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  GL_CHECK("device objects");
}

// The context must be current here. The pass programs and the vertex array are freed by
// PlatformGpuReleaseEffect and PlatformGpuReleaseVertexLayout, which PlatformGpuReleaseDevice
// calls first.
void DeleteDeviceObjects() {
  DeleteProgram(s_fixed);
  if (s_vertexBuffer) glDeleteBuffers(1, &s_vertexBuffer);
  GLuint samplers[3] = {s_fixedSampler, s_linearSampler, s_pointSampler};
  glDeleteSamplers(3, samplers);
  if (s_blackTexture) glDeleteTextures(1, &s_blackTexture);
  s_vertexBuffer = s_fixedSampler = s_linearSampler = s_pointSampler = s_blackTexture = 0;
}

// The program of a pass (the fixed stages for none), linked now if it was
// not yet; null when it cannot be.
const Program* LinkedProgram(GpuPass pass) {
  Program& p = pass == GPU_PASS_NONE ? s_fixed : s_passes[pass];
  const char* source = pass == GPU_PASS_NONE ? FIXED_SHADER : pass == GPU_PASS_FADE ? FADE_SHADER : MASK_SHADER;
  // A program that is already linked is returned from its cache with no GL work.
  if (p.mName != 0) return &p;
  // For the link, this scope binds the context on this thread when no outer scope has done so.
  GpuUse use;
  return LinkProgram(p, source) ? &p : nullptr;
}

void ResetSeams() { PlatformGpuClearTestSeams(); }
// ResetSeams is handed to EngineResetRegistrar during static initialisation.
EngineResetRegistrar s_reset(&ResetSeams);

}  // namespace

// ---- device ----

bool PlatformGpuOpen() {
  // The call is counted even when the device is already open.
  if (CallFails(GPU_CALL_OPEN)) return false;
  if (s_opened) return true;
  // Opening only picks a backend and, for EGL, the display. No context is made until
  // PlatformGpuCreateDevice.
  if (s_backend == Backend::EGL || !SdlCanGiveContext()) {
    if (!OpenEglDisplay()) return false;
    s_backend = Backend::EGL;
  } else {
    s_backend = Backend::SDL;
  }
  s_opened = true;
  return true;
}

// The argument is ignored. A second call while a context exists succeeds without making a new
// device or advancing the device number.
bool PlatformGpuCreateDevice(int32_t) {
  if (CallFails(GPU_CALL_CREATE_DEVICE) || !s_opened) return false;
  if (HasContext()) return true;
  bool made = false;
  bool adopted = false;
  // A context built ahead is adopted only under the EGL backend. Under SDL it waits until
  // PlatformGpuReleaseDevice destroys it.
  if (s_backend == Backend::EGL && s_aheadContext != EGL_NO_CONTEXT) {
    s_eglContext = s_aheadContext;
    s_aheadContext = EGL_NO_CONTEXT;
    // As where the context is made: the thread's API is the one it binds.
    made = adopted = eglBindAPI(EGL_OPENGL_API) == EGL_TRUE;
  } else if (s_backend == Backend::SDL) {
    made = CreateSdlContext();
    // A display without GL still has the offscreen context.
    if (!made && OpenEglDisplay()) {
      s_backend = Backend::EGL;
      made = CreateEglContext();
    }
  } else {
    made = CreateEglContext();
  }
  if (!made || !MakeCurrent()) {
    // Whatever was half made is torn down here, including an SDL window or EGL context that could
    // not be bound.
    PlatformGpuReleaseDevice();
    return false;
  }
  // The context is current on the creating thread, so a GpuUse here does not rebind it. When the
  // outermost GpuUse on this thread ends, however, it releases the context.
  t_bound = true;
  // Advancing the number turns every texture of the previous device dead.
  ++s_deviceNumber;
#ifndef NDEBUG
  ListenForGlErrors();
#endif
  // An adopted context already holds the objects that BuildDeviceAhead made, so they are not built
  // twice.
  if (!adopted) BuildDeviceObjects();
  return true;
}

// This always uses EGL, whatever backend is chosen. BuildDeviceObjects writes the shared object
// names now, and they are meant for the context once it is adopted. On any failure no ahead
// context is left, and PlatformGpuCreateDevice makes its own.
void PlatformGpuBuildDeviceAhead() {
  if (!OpenEglDisplay()) return;
  EGLContext context = EGL_NO_CONTEXT;
  if (!NewEglContext(&context)) return;
  if (eglMakeCurrent(s_display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
    eglDestroyContext(s_display, context);
    return;
  }
  BuildDeviceObjects();
  // The context moves to the thread that draws: it must be current nowhere.
  eglMakeCurrent(s_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  // Releasing the thread also drops its per-thread EGL state, including the bound API, which is
  // why the adopting thread binds the API again.
  eglReleaseThread();
  s_aheadContext = context;
}

int32_t PlatformGpuShaderLevel() {
  // Without an override, any context reports 30 and no context reports 0.
  if (s_shaderLevelOverride != 0) return s_shaderLevelOverride;
  return HasContext() ? 30 : 0;
}

int32_t PlatformGpuMaxTextureSize() {
  // With no context the limit is 0, so NewTexture rejects every size.
  if (!HasContext()) return 0;
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  return size;
}

// The layout is built once and records s_vertexBuffer, so it must come after
// PlatformGpuCreateDevice. It makes GL calls without a GpuUse, so the calling thread must have the
// context current.
bool PlatformGpuCreateVertexLayout() {
  if (CallFails(GPU_CALL_VERTEX_LAYOUT) || !HasContext()) return false;
  if (s_vertexArray) return true;
  glGenVertexArrays(1, &s_vertexArray);
  ++s_objectsCreated;
  glBindVertexArray(s_vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, s_vertexBuffer);
  glEnableVertexAttribArray(0);
  // The offsets give the position four floats at byte 0, the colour four bytes at byte 16 and the
  // texture coordinates two floats at byte 20.
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(TileVertex), reinterpret_cast<void*>(0));
  glEnableVertexAttribArray(1);
  // The diffuse colour is stored B, G, R, A.
  glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(TileVertex), reinterpret_cast<void*>(16));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(TileVertex), reinterpret_cast<void*>(20));
  GL_CHECK("glVertexAttribPointer");
  return true;
}

// The effect is only a flag; its pass programs link on the first draw that uses them.
bool PlatformGpuCreateEffect() {
  if (CallFails(GPU_CALL_CREATE_EFFECT) || !HasContext()) return false;
  s_effect = true;
  return true;
}

bool PlatformGpuFindTechnique(const char* name) {
  if (CallFails(GPU_CALL_FIND_TECHNIQUE) || !s_effect) return false;
  // Only this one technique name is found. Any other name, or null, fails and clears the flag.
  s_techniqueFound = name && std::strcmp(name, "OV_ShaderTest1") == 0;
  return s_techniqueFound;
}

bool PlatformGpuSetTechnique() { return !CallFails(GPU_CALL_SET_TECHNIQUE) && s_techniqueFound; }

// The programs are deleted only while a context exists; the flags are cleared either way.
void PlatformGpuReleaseEffect() {
  if (HasContext()) {
    DeleteProgram(s_passes[0]);
    DeleteProgram(s_passes[1]);
  }
  s_effect = false;
  s_techniqueFound = false;
}

void PlatformGpuReleaseVertexLayout() {
  if (s_vertexArray && HasContext()) glDeleteVertexArrays(1, &s_vertexArray);
  s_vertexArray = 0;
}

// Read-back, effect, vertex layout and device objects need the context current, bound here if this
// thread has not bound it. If binding fails, their deletes are skipped, but the names below are
// still zeroed before the context is destroyed.
void PlatformGpuReleaseDevice() {
  if (HasContext() && (t_bound || MakeCurrent())) {
    PlatformGpuReleaseReadBack();
    PlatformGpuReleaseEffect();
    PlatformGpuReleaseVertexLayout();
    DeleteDeviceObjects();
    ReleaseCurrent();
  }
  if (s_aheadContext != EGL_NO_CONTEXT) {
    // Never taken: its objects go with it.
    eglDestroyContext(s_display, s_aheadContext);
    s_aheadContext = EGL_NO_CONTEXT;
  }
  s_vertexBuffer = s_fixedSampler = s_linearSampler = s_pointSampler = s_blackTexture = 0;
  s_target = nullptr;
  t_bound = false;
  // Only the context is destroyed; the display stays initialised.
  if (s_eglContext != EGL_NO_CONTEXT) eglDestroyContext(s_display, s_eglContext);
  s_eglContext = EGL_NO_CONTEXT;
  if (s_sdlContext || s_sdlWindow) {
    PlatformRunOnMainThread([] {
      if (s_sdlContext) SDL_GL_DeleteContext(s_sdlContext);
      if (s_sdlWindow) SDL_DestroyWindow(s_sdlWindow);
    });
    s_sdlContext = nullptr;
    s_sdlWindow = nullptr;
  }
}

// The EGL display stays initialised for the process: terminating it and
// initialising it again makes Mesa set up its screen anew each time, and
// the driver's caches of the old one are lost.
void PlatformGpuClose() {
  PlatformGpuReleaseDevice();
  s_opened = false;
}

bool PlatformGpuHasDevice() { return HasContext(); }
bool PlatformGpuHasEffect() { return s_effect; }

bool PlatformGpuNeedsReset() {
  // The flag is reported once and then cleared.
  const bool reset = s_forceReset;
  s_forceReset = false;
  return reset;
}

GpuUse::GpuUse() {
  // Only the outermost scope on a thread binds, and only if the thread is not already bound. If
  // binding fails, t_bound stays false and the GL calls in the scope have no context.
  if (t_useDepth++ == 0 && HasContext() && !t_bound) t_bound = MakeCurrent();
}

GpuUse::~GpuUse() {
  if (--t_useDepth == 0 && t_bound) {
    ReleaseCurrent();
    t_bound = false;
  }
}

// ---- textures and targets ----

namespace {
// The size must lie in 1..limit on both sides: with a limit of 8192, a width of 8192 is accepted
// and 0 or 8193 is refused. The storage is allocated without data, so its contents are undefined
// until an upload or a draw.
GpuTexture* NewTexture(int32_t width, int32_t height, GpuTextureFormat format) {
  if (!HasContext()) return nullptr;
  const int32_t limit = PlatformGpuMaxTextureSize();
  if (width < 1 || height < 1 || width > limit || height > limit) return nullptr;
  auto* t = new GpuTexture;
  t->mWidth = width;
  t->mHeight = height;
  t->mFormat = format;
  t->mDevice = s_deviceNumber;
  glGenTextures(1, &t->mName);
  ++s_objectsCreated;
  // This changes the texture bound on unit 0; draws rebind both units every time, so nothing
  // depends on it.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t->mName);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // BGRA4 textures are stored as RGBA4 from packed 16-bit texels; every other format is stored as
  // RGBA8 from BGRA bytes.
  if (format == GPU_FORMAT_BGRA4)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA4, width, height, 0, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, nullptr);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  // Only running out of memory fails the creation. Other errors are drained and the texture is
  // kept.
  if (OutOfMemoryAfter("glTexImage2D")) {
    PlatformGpuReleaseTexture(t);
    return nullptr;
  }
  return t;
}
}  // namespace

GpuTexture* PlatformGpuCreateTexture(int32_t width, int32_t height, GpuTextureFormat format) {
  if (CallFails(GPU_CALL_CREATE_TEXTURE)) return nullptr;
  return NewTexture(width, height, format);
}

void PlatformGpuReleaseTexture(GpuTexture* texture) {
  if (!texture) return;
  // The target is cleared first, so PlatformGpuClear and PlatformGpuDrawQuad stop drawing into a
  // freed texture.
  if (s_target == texture) s_target = nullptr;
  if (Live(texture)) {
    // GL deletes need the context current, so this binds it here if no outer scope has.
    GpuUse use;
    if (texture->mFramebuffer) glDeleteFramebuffers(1, &texture->mFramebuffer);
    glDeleteTextures(1, &texture->mName);
  }
  delete texture;
}

// A dead texture still reports its size, while its name reads as 0.
int32_t PlatformGpuTextureWidth(const GpuTexture* texture) { return texture ? texture->mWidth : 0; }
int32_t PlatformGpuTextureHeight(const GpuTexture* texture) { return texture ? texture->mHeight : 0; }
uint32_t PlatformGpuTextureName(const GpuTexture* texture) { return Live(texture) ? texture->mName : 0; }

void* PlatformGpuGetProcAddress(const char* name) {
  if (name == nullptr) return nullptr;
  // Before a backend is chosen, the lookup goes through EGL.
  if (s_backend == Backend::SDL) return SDL_GL_GetProcAddress(name);
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

bool PlatformGpuStageUpload(int32_t width, int32_t height) {
  if (CallFails(GPU_CALL_STAGE_UPLOAD) || !HasContext()) return false;
  s_stageWidth = width;
  s_stageHeight = height;
  // The size is stored even when it is not positive; in that case the call reports false.
  return width > 0 && height > 0;
}

namespace {
// The staged size (within the texture) from pixels of rowLength per row.
bool UploadStaged(GpuTexture* texture, const void* pixels, int32_t rowLength, GLenum type) {
  if (CallFails(GPU_CALL_UPLOAD) || !Live(texture)) return false;
  const int32_t w = std::min(s_stageWidth, texture->mWidth);
  const int32_t h = std::min(s_stageHeight, texture->mHeight);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture->mName);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, type, pixels);
  // The row length is set back to 0 so later transfers assume tightly packed rows.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  GL_CHECK("glTexSubImage2D");
  return true;
}
}  // namespace

bool PlatformGpuUpload(GpuTexture* texture, const uint8_t* pixels, int32_t pitch) {
  // The pitch is in bytes, divided by 4 for BGRA8: a pitch of 1024 means 256 pixels per row.
  return UploadStaged(texture, pixels, pitch / 4, GL_UNSIGNED_BYTE);
}

bool PlatformGpuUpload4(GpuTexture* texture, const uint16_t* pixels) {
  // The 16-bit texels are read tightly packed at the staged width, which alignment 1 allows for
  // any width.
  return UploadStaged(texture, pixels, s_stageWidth, GL_UNSIGNED_SHORT_4_4_4_4_REV);
}

// A back buffer is an ordinary BGRA8 texture; it gets its framebuffer the first time it is made
// the render target.
GpuTexture* PlatformGpuCreateBackBuffer(int32_t width, int32_t height) {
  if (CallFails(GPU_CALL_BACK_BUFFER)) return nullptr;
  return NewTexture(width, height, GPU_FORMAT_BGRA8);
}

bool PlatformGpuCreateReadBack(int32_t width, int32_t height) {
  if (CallFails(GPU_CALL_READ_BACK) || !HasContext() || width < 1 || height < 1) return false;
  // Any earlier buffer is freed first, so a failed creation leaves no read-back at all.
  PlatformGpuReleaseReadBack();
  glGenBuffers(1, &s_readBackBuffer);
  ++s_objectsCreated;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, s_readBackBuffer);
  // The width is widened before multiplying, so a large size cannot overflow int. For 640x480 the
  // buffer holds 1,228,800 bytes.
  glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(width) * height * 4, nullptr, GL_STREAM_READ);
  // Unbinding lets other pixel reads write to client memory instead of into this buffer.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  if (OutOfMemoryAfter("glBufferData")) {
    PlatformGpuReleaseReadBack();
    return false;
  }
  s_readBackWidth = width;
  s_readBackHeight = height;
  return true;
}

void PlatformGpuReleaseReadBack() {
  if (s_readBackBuffer && HasContext()) glDeleteBuffers(1, &s_readBackBuffer);
  s_readBackBuffer = 0;
  s_readBackWidth = s_readBackHeight = 0;
}

bool PlatformGpuHasReadBack() { return s_readBackBuffer != 0; }

// The framebuffer is made on the first call and kept until the texture is released. If it is
// incomplete, framebuffer 0 is left bound and s_target is unchanged.
bool PlatformGpuSetRenderTarget(GpuTexture* texture) {
  if (CallFails(GPU_CALL_SET_RENDER_TARGET) || !Live(texture)) return false;
  if (!texture->mFramebuffer) {
    glGenFramebuffers(1, &texture->mFramebuffer);
    ++s_objectsCreated;
    glBindFramebuffer(GL_FRAMEBUFFER, texture->mFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->mName, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      return false;
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, texture->mFramebuffer);
  // The viewport covers the whole texture, in line with the vertex shader's use of the target
  // size.
  glViewport(0, 0, texture->mWidth, texture->mHeight);
  s_target = texture;
  GL_CHECK("glBindFramebuffer");
  return true;
}

void PlatformGpuClear(uint32_t color) {
  if (!s_target || !HasContext()) return;
  // The colour is 0xAARRGGBB: 0x80FF0000 clears to red 1 with alpha 128/255, about 0.502. An
  // enabled scissor limits the clear.
  glClearColor(((color >> 16) & 255) / 255.0f, ((color >> 8) & 255) / 255.0f, (color & 255) / 255.0f,
               ((color >> 24) & 255) / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  GL_CHECK("glClear");
}

bool PlatformGpuReadBack(GpuTexture* target, uint8_t* pixels, int32_t width, int32_t height) {
  // The pitch passed here is width, counted in pixels.
  return PlatformGpuReadBackPart(target, pixels, width, 0, 0, width, height);
}

bool PlatformGpuReadBackPart(GpuTexture* target, uint8_t* pixels, int32_t pitch, int32_t x, int32_t y, int32_t width,
                             int32_t height) {
  // The target must have been a render target at least once, so that it has a framebuffer. pitch
  // is in pixels, unlike the byte pitch of PlatformGpuUpload.
  if (!Live(target) || !pixels || !s_readBackBuffer || !target->mFramebuffer || x < 0 || y < 0) return false;
  // Never more than the target and the read-back surface hold.
  const int32_t w = std::min({width, target->mWidth - x, s_readBackWidth - x});
  const int32_t h = std::min({height, target->mHeight - y, s_readBackHeight - y});
  if (w < 1 || h < 1) return false;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target->mFramebuffer);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, s_readBackBuffer);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  // With a pack buffer bound, the last argument is an offset into that buffer, and rows land
  // packed at w*4 bytes.
  glReadPixels(x, y, w, h, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  // Mapping for reading waits for glReadPixels to finish writing the buffer.
  const void* data = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(w) * h * 4, GL_MAP_READ_BIT);
  if (data) {
    const auto* src = static_cast<const uint8_t*>(data);
    // Each row is copied to the same (x, y) position in the caller's image, rows kept in GL order.
    uint8_t* dst = pixels + (static_cast<size_t>(y) * pitch + x) * 4;
    for (int32_t row = 0; row < h; ++row)
      std::memcpy(dst + static_cast<size_t>(row) * pitch * 4, src + static_cast<size_t>(row) * w * 4,
                  static_cast<size_t>(w) * 4);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // Binding to GL_FRAMEBUFFER earlier set both the draw and the read binding, so the read binding
  // is pointed back at the current target.
  if (s_target) glBindFramebuffer(GL_READ_FRAMEBUFFER, s_target->mFramebuffer);
  GL_CHECK("glReadPixels");
  return data != nullptr;
}

void PlatformGpuSetScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!HasContext()) return;
  // A width or height below 1 switches scissoring off, so drawing covers the whole target rather
  // than nothing. The rectangle is in framebuffer rows, counted from the bottom.
  if (width < 1 || height < 1) {
    glDisable(GL_SCISSOR_TEST);
  } else {
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, width, height);
  }
  GL_CHECK("glScissor");
}

// ---- drawing ----

void PlatformGpuSetSamplerFilters(const GpuSamplerFilters& filters) {
  // Only the fixed-stage sampler changes; the effect's samplers keep their filters. A value
  // outside 0..2 leaves that filter as it was.
  if (!s_fixedSampler) return;
  if (filters.mMag >= 0 && filters.mMag <= 2)
    glSamplerParameteri(s_fixedSampler, GL_TEXTURE_MAG_FILTER, FilterOf(filters.mMag));
  // Textures have one level: the mip filter changes nothing.
  if (filters.mMin >= 0 && filters.mMin <= 2)
    glSamplerParameteri(s_fixedSampler, GL_TEXTURE_MIN_FILTER, FilterOf(filters.mMin));
}

bool PlatformGpuDrawQuad(const TileVertex vertices[4], const GpuDrawState& state, GpuPass pass,
                         const GpuEffectParams& params, GpuTexture* tex0, GpuTexture* tex1) {
  // The draw needs a render target, the vertex layout and a device. Dead textures are dropped and
  // then sample black through Unit().
  if (CallFails(GPU_CALL_DRAW) || !s_target || !s_vertexArray || !HasContext()) return false;
  if (!Live(tex0)) tex0 = nullptr;
  if (!Live(tex1)) tex1 = nullptr;
  // A pass is drawn with its program only when the effect exists; otherwise the fixed stages draw
  // even though a pass was asked for.
  const bool effect = pass != GPU_PASS_NONE && s_effect;
  const Program* linked = LinkedProgram(effect ? pass : GPU_PASS_NONE);
  if (!linked) return false;
  const Program& p = *linked;
  glUseProgram(p.mName);
  // Every program has this uniform, because all three share the vertex shader.
  glUniform2f(p.mTargetSize, static_cast<float>(s_target->mWidth), static_cast<float>(s_target->mHeight));
  if (effect) {
    glUniform1f(p.mAlphaVal, params.mAlphaVal);
    glUniform1f(p.mFadeVal, params.mFadeVal);
    if (p.mOneMinusFade >= 0) glUniform1f(p.mOneMinusFade, 1.0f - params.mFadeVal);
    // Only the mask program has OV_FadeVal2. Its alpha is l.a * AlphaVal * clamp((F - m/2) * F2):
    // with F = 0.5, m = 0.4 and F2 = 4, (0.5 - 0.2) * 4 = 1.2 clamps to 1.
    if (p.mFadeVal2 >= 0) glUniform1f(p.mFadeVal2, params.mFadeVal2);
    // The effect samples its first texture linearly and its second by point.
    Unit(0, tex0 ? tex0->mName : 0, s_linearSampler);
    Unit(1, tex1 ? tex1->mName : 0, s_pointSampler);
  } else {
    glUniform1i(p.mColorArg, state.mColor);
    glUniform1i(p.mAlphaArg, state.mAlpha);
    glUniform1i(p.mStage1, state.mStage1);
    // The factor is 0xAARRGGBB, decoded as in PlatformGpuClear.
    const uint32_t f = state.mTextureFactor;
    glUniform4f(p.mFactor, ((f >> 16) & 255) / 255.0f, ((f >> 8) & 255) / 255.0f, (f & 255) / 255.0f,
                ((f >> 24) & 255) / 255.0f);
    Unit(0, tex0 ? tex0->mName : 0, s_fixedSampler);
    // Both fixed units share one sampler, so PlatformGpuSetSamplerFilters affects both stages.
    Unit(1, tex1 ? tex1->mName : 0, s_fixedSampler);
  }
  // Whatever drew before (an E-mote player) may have left blending off.
  glEnable(GL_BLEND);
  // Only colour follows the requested op; alpha always adds.
  glBlendEquationSeparate(BlendOp(state.mOp), GL_FUNC_ADD);
  const bool cover = state.mAlphaBlend == GPU_ALPHA_COVER;
  // Under cover, destination alpha becomes srcA + dstA*(1 - srcA): 0.5 over 0.5 gives 0.75.
  // Otherwise destination alpha is kept as it was.
  glBlendFuncSeparate(BlendFactor(state.mSrc), BlendFactor(state.mDst), cover ? GL_ONE : GL_ZERO,
                      cover ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE);
  glBindVertexArray(s_vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, s_vertexBuffer);
  // The quad is drawn as a strip of triangles (0, 1, 2) and (2, 1, 3), so vertices 0 and 3 must be
  // opposite corners.
  glBufferSubData(GL_ARRAY_BUFFER, 0, 4 * sizeof(TileVertex), vertices);
  std::copy(vertices, vertices + 4, s_lastQuad);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  GL_CHECK("glDrawArrays");
  return true;
}

void PlatformGpuFinish() {
  // glFinish blocks until every command sent so far has completed; the context must be current on
  // this thread.
  if (HasContext()) glFinish();
}

// ---- test seams ----

void PlatformGpuFailCallForTest(GpuCall call, int32_t nth, int32_t count) {
  // The count restarts, so nth counts from this call on. An nth of 1 or less... nth 1 and count 3
  // fail the next three calls, while nth 0 or below turns the rule off.
  s_fail[call] = FailRule{nth, nth > 0 ? count : 0};
  s_calls[call] = 0;
}

int32_t PlatformGpuCallCountForTest(GpuCall call) { return s_calls[call]; }
void PlatformGpuForceResetForTest() { s_forceReset = true; }
void PlatformGpuSetShaderLevelForTest(int32_t level) { s_shaderLevelOverride = level; }

void PlatformGpuClearTestSeams() {
  // Rules, counts, the reset flag and the shader level are cleared; the object count and the last
  // quad are kept.
  s_fail.fill(FailRule{});
  s_calls.fill(0);
  s_forceReset = false;
  s_shaderLevelOverride = 0;
}

// The pointer is to the internal copy, which the next draw overwrites.
const TileVertex* PlatformGpuLastQuadForTest() { return s_lastQuad; }

int64_t PlatformGpuObjectsCreated() { return s_objectsCreated; }

}  // namespace orv
