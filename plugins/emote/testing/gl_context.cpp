/*
 * Sets up a windowless OpenGL 3.3 core context through EGL and gives a GL test the few probes it
 * needs: make, read and delete RGBA8 textures, set deliberately odd GL state, and snapshot that
 * state as a flat list of integers. Every GL entry point is looked up by name through
 * eglGetProcAddress at each call, so nothing here links against GL directly, and all of it needs
 * StartGl to have succeeded on the calling thread first. MakeTexture and ReadTexture save the
 * bindings and pixel-store values they change and put them back, so calling them between two
 * SnapshotState calls leaves the two snapshots equal.
 */
#include "gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <cstddef>

namespace orvemote_testgl {

namespace {

// Looks up a GL or EGL entry point and casts it to the typed function pointer T; the result is
// used without a null check.
template <typename T>
T Proc(const char* name) {
  return reinterpret_cast<T>(eglGetProcAddress(name));
}

GLuint Compile(GLenum kind, const char* source) {
  auto createShader = Proc<PFNGLCREATESHADERPROC>("glCreateShader");
  auto shaderSource = Proc<PFNGLSHADERSOURCEPROC>("glShaderSource");
  auto compile = Proc<PFNGLCOMPILESHADERPROC>("glCompileShader");
  const GLuint shader = createShader(kind);
  shaderSource(shader, 1, &source, nullptr);
  compile(shader);
  return shader;
}

}  // namespace

// The outcome is cached in a function-local static. It is set to -1 before any step, so each early
// return below records a failure, and later calls return that same answer without trying again.
bool StartGl() {
  static int started = 0;  // 0 not tried, 1 made, -1 failed
  if (started != 0) return started > 0;
  started = -1;
  auto getPlatformDisplay = Proc<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  if (getPlatformDisplay == nullptr) return false;
  // Uses Mesa's surfaceless platform, so no window system or display server is needed.
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
  if (!eglBindAPI(EGL_OPENGL_API)) return false;
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  // EGL_NO_CONFIG_KHR together with the EGL_NO_SURFACE arguments below makes a context that is
  // current with no drawable at all; drawing can only go to framebuffer objects.
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return false;
  started = 1;
  return true;
}

void* GetProc(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

// Pixels are packed as bytes, most significant byte first. For example, 0x11223344 gives bytes 11
// 22 33 44 (R G B A) for every pixel, and a 2 x 2 texture is 16 bytes.
uint32_t MakeTexture(int width, int height, uint32_t rgba) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4)
    for (int c = 0; c < 4; ++c) pixels[i + c] = static_cast<uint8_t>(rgba >> (24 - 8 * c));
  // Whatever unpack state is set, the upload reads these pixels; all of it
  // is put back afterwards.
  auto getIntegerv = Proc<PFNGLGETINTEGERVPROC>("glGetIntegerv");
  auto pixelStorei = Proc<PFNGLPIXELSTOREIPROC>("glPixelStorei");
  auto bindBuffer = Proc<PFNGLBINDBUFFERPROC>("glBindBuffer");
  // With alignment 4 and row length 0, GL reads tightly packed rows of width pixels, and RGBA8
  // rows are always a multiple of 4 bytes.
  const GLenum unpack[4] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS};
  const GLint wanted[4] = {4, 0, 0, 0};
  GLint saved[4], previous = 0, unpackBuffer = 0;
  for (int i = 0; i < 4; ++i) {
    getIntegerv(unpack[i], &saved[i]);
    pixelStorei(unpack[i], wanted[i]);
  }
  getIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  getIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
  // With a pixel unpack buffer bound, glTexImage2D would treat pixels.data() as an offset into
  // that buffer, so the buffer is unbound for the upload.
  bindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  GLuint texture = 0;
  Proc<PFNGLGENTEXTURESPROC>("glGenTextures")(1, &texture);
  auto bind = Proc<PFNGLBINDTEXTUREPROC>("glBindTexture");
  // This binds on whichever texture unit is active; only that unit's 2D binding is saved and
  // restored.
  bind(GL_TEXTURE_2D, texture);
  Proc<PFNGLTEXIMAGE2DPROC>("glTexImage2D")(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                                             pixels.data());
  // With only level 0 allocated, limiting the max level makes the texture complete without
  // mipmaps.
  Proc<PFNGLTEXPARAMETERIPROC>("glTexParameteri")(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  bind(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  bindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
  for (int i = 0; i < 4; ++i) pixelStorei(unpack[i], saved[i]);
  return texture;
}

void DeleteTexture(uint32_t texture) { Proc<PFNGLDELETETEXTURESPROC>("glDeleteTextures")(1, &texture); }

// glReadPixels starts at the bottom-left corner, so row t = 0 comes first. The caller must pass
// the texture's real size.
std::vector<uint8_t> ReadTexture(uint32_t texture, int width, int height) {
  // Through a framebuffer of its own, so no bound state changes.
  auto getIntegerv = Proc<PFNGLGETINTEGERVPROC>("glGetIntegerv");
  auto bindFramebuffer = Proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
  auto pixelStorei = Proc<PFNGLPIXELSTOREIPROC>("glPixelStorei");
  GLint readFramebuffer = 0, packAlignment = 0, packBuffer = 0;
  getIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  getIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  getIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
  GLuint framebuffer = 0;
  Proc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(1, &framebuffer);
  bindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  Proc<PFNGLFRAMEBUFFERTEXTURE2DPROC>("glFramebufferTexture2D")(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                                 GL_TEXTURE_2D, texture, 0);
  Proc<PFNGLBINDBUFFERPROC>("glBindBuffer")(GL_PIXEL_PACK_BUFFER, 0);
  // Alignment 4 with RGBA rows gives exactly width * height * 4 bytes, matching the vector's size.
  pixelStorei(GL_PACK_ALIGNMENT, 4);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  Proc<PFNGLREADPIXELSPROC>("glReadPixels")(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  pixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  Proc<PFNGLBINDBUFFERPROC>("glBindBuffer")(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
  // The caller's read framebuffer is rebound before the temporary one is deleted.
  bindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
  Proc<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers")(1, &framebuffer);
  return pixels;
}

// Every value is set away from GL's defaults. A draw that fails to restore something then shows up
// as a difference between snapshots taken before and after it.
void SetUnusualState() {
  const GLuint vs = Compile(GL_VERTEX_SHADER, "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n");
  const GLuint fs = Compile(GL_FRAGMENT_SHADER, "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
  const GLuint program = Proc<PFNGLCREATEPROGRAMPROC>("glCreateProgram")();
  Proc<PFNGLATTACHSHADERPROC>("glAttachShader")(program, vs);
  Proc<PFNGLATTACHSHADERPROC>("glAttachShader")(program, fs);
  Proc<PFNGLLINKPROGRAMPROC>("glLinkProgram")(program);
  Proc<PFNGLUSEPROGRAMPROC>("glUseProgram")(program);

  GLuint vertexArray = 0, buffers[2] = {0, 0}, framebuffers[2] = {0, 0}, sampler = 0;
  Proc<PFNGLGENVERTEXARRAYSPROC>("glGenVertexArrays")(1, &vertexArray);
  Proc<PFNGLBINDVERTEXARRAYPROC>("glBindVertexArray")(vertexArray);
  Proc<PFNGLGENBUFFERSPROC>("glGenBuffers")(2, buffers);
  auto bindBuffer = Proc<PFNGLBINDBUFFERPROC>("glBindBuffer");
  bindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  bindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[1]);
  Proc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(2, framebuffers);
  Proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_DRAW_FRAMEBUFFER, framebuffers[0]);
  Proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_READ_FRAMEBUFFER, framebuffers[1]);

  auto activeTexture = Proc<PFNGLACTIVETEXTUREPROC>("glActiveTexture");
  activeTexture(GL_TEXTURE0);
  // MakeTexture restores the previous binding, so texture0 has to be bound explicitly on unit 0
  // afterwards.
  const GLuint texture0 = MakeTexture(2, 2, 0x11223344);
  Proc<PFNGLBINDTEXTUREPROC>("glBindTexture")(GL_TEXTURE_2D, texture0);
  Proc<PFNGLGENSAMPLERSPROC>("glGenSamplers")(1, &sampler);
  Proc<PFNGLBINDSAMPLERPROC>("glBindSampler")(0, sampler);
  // The active unit is left at 3, with a second texture bound there.
  activeTexture(GL_TEXTURE3);
  Proc<PFNGLBINDTEXTUREPROC>("glBindTexture")(GL_TEXTURE_2D, MakeTexture(2, 2, 0x55667788));

  auto enable = Proc<PFNGLENABLEPROC>("glEnable");
  enable(GL_SCISSOR_TEST);
  enable(GL_CULL_FACE);
  enable(GL_DEPTH_TEST);
  // Blending is left disabled even though its factors and equations below are non-default.
  Proc<PFNGLDISABLEPROC>("glDisable")(GL_BLEND);
  Proc<PFNGLBLENDFUNCSEPARATEPROC>("glBlendFuncSeparate")(GL_DST_COLOR, GL_ZERO, GL_ONE, GL_ONE);
  Proc<PFNGLBLENDEQUATIONSEPARATEPROC>("glBlendEquationSeparate")(GL_FUNC_SUBTRACT, GL_MAX);
  Proc<PFNGLVIEWPORTPROC>("glViewport")(3, 4, 50, 60);
  Proc<PFNGLCOLORMASKPROC>("glColorMask")(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  Proc<PFNGLCLEARCOLORPROC>("glClearColor")(0.25f, 0.5f, 0.75f, 1.0f);
  auto pixelStorei = Proc<PFNGLPIXELSTOREIPROC>("glPixelStorei");
  // These come after the MakeTexture calls, and MakeTexture restores whatever was set before it,
  // so these values are what stays in effect.
  pixelStorei(GL_UNPACK_ALIGNMENT, 1);
  pixelStorei(GL_UNPACK_ROW_LENGTH, 7);
  pixelStorei(GL_UNPACK_SKIP_ROWS, 2);
  pixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
}

// The order of pushes is fixed, so two snapshots can be compared element by element. The current
// code yields 39 numbers: 18 single values, the viewport, the colour mask, the clear colour, 7
// capabilities and unit 0's two bindings.
std::vector<int64_t> SnapshotState() {
  auto getIntegerv = Proc<PFNGLGETINTEGERVPROC>("glGetIntegerv");
  auto isEnabled = Proc<PFNGLISENABLEDPROC>("glIsEnabled");
  std::vector<int64_t> state;
  auto add = [&](GLenum name, int count) {
    // The array is zeroed and sized for the largest query (4 values), so count never reads past
    // what was written.
    GLint values[4] = {0, 0, 0, 0};
    getIntegerv(name, values);
    for (int i = 0; i < count; ++i) state.push_back(values[i]);
  };
  for (GLenum name : {GL_CURRENT_PROGRAM, GL_VERTEX_ARRAY_BINDING, GL_ARRAY_BUFFER_BINDING, GL_DRAW_FRAMEBUFFER_BINDING,
                      GL_READ_FRAMEBUFFER_BINDING, GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA,
                      GL_BLEND_DST_ALPHA, GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA, GL_ACTIVE_TEXTURE,
                      GL_TEXTURE_BINDING_2D, GL_PIXEL_UNPACK_BUFFER_BINDING, GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH,
                      GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS})
    add(name, 1);
  add(GL_VIEWPORT, 4);
  GLboolean mask[4];
  Proc<PFNGLGETBOOLEANVPROC>("glGetBooleanv")(GL_COLOR_WRITEMASK, mask);
  for (GLboolean b : mask) state.push_back(b);
  // GL converts the float clear colour to integers when it is read with glGetIntegerv.
  add(GL_COLOR_CLEAR_VALUE, 4);
  for (GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_SCISSOR_TEST, GL_STENCIL_TEST, GL_DEPTH_CLAMP,
                     GL_FRAMEBUFFER_SRGB})
    state.push_back(isEnabled(cap));
  // Unit 0's texture and sampler; the active unit is put back.
  GLint active = 0;
  // The active unit is read and restored, so reading unit 0's bindings leaves the caller's active
  // unit unchanged.
  getIntegerv(GL_ACTIVE_TEXTURE, &active);
  auto activeTexture = Proc<PFNGLACTIVETEXTUREPROC>("glActiveTexture");
  activeTexture(GL_TEXTURE0);
  add(GL_TEXTURE_BINDING_2D, 1);
  add(GL_SAMPLER_BINDING, 1);
  activeTexture(static_cast<GLenum>(active));
  return state;
}

// glGetError returns one recorded error flag and clears it, so a second call can return a
// different value.
uint32_t GlError() { return Proc<PFNGLGETERRORPROC>("glGetError")(); }

}  // namespace orvemote_testgl
