/*
 * Draws a player's posed figure into the engine's target texture, using GL entry points resolved
 * through the device. DrawPlayer saves the GL state, then makes what is missing: the function
 * table, the two programs, the vertex array, buffer and framebuffer, and the player's textures. It
 * then builds one four-vertex strip per visible part, composes those parts premultiplied into the
 * driver's half-float picture, resolves that picture into the target with straight alpha, and
 * restores the saved state. GL objects belong to the Driver and are made once, at the first draw.
 * A failed load or link sets mGlFailed, and every later draw then stops early.
 */
#include "render.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cstddef>

#include "player.h"

namespace orvemote {

// Every GL entry point the library calls, resolved through the device.
#define ORVEMOTE_GL_FUNCTIONS(X)                                         \
  X(PFNGLGETINTEGERVPROC, GetIntegerv)                                   \
  X(PFNGLGETINTEGERI_VPROC, GetIntegeri_v)                               \
  X(PFNGLGETBOOLEANVPROC, GetBooleanv)                                   \
  X(PFNGLGETFLOATVPROC, GetFloatv)                                       \
  X(PFNGLCLEARCOLORPROC, ClearColor)                                     \
  X(PFNGLCLEARPROC, Clear)                                               \
  X(PFNGLISENABLEDPROC, IsEnabled)                                       \
  X(PFNGLENABLEPROC, Enable)                                             \
  X(PFNGLDISABLEPROC, Disable)                                           \
  X(PFNGLVIEWPORTPROC, Viewport)                                         \
  X(PFNGLCOLORMASKPROC, ColorMask)                                       \
  X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                       \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate)               \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                                     \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                           \
  X(PFNGLBINDBUFFERPROC, BindBuffer)                                     \
  X(PFNGLBUFFERDATAPROC, BufferData)                                     \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                           \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                 \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)             \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                               \
  X(PFNGLBINDTEXTUREPROC, BindTexture)                                   \
  X(PFNGLBINDSAMPLERPROC, BindSampler)                                   \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                     \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri)                               \
  X(PFNGLPIXELSTOREIPROC, PixelStorei)                                   \
  X(PFNGLGENTEXTURESPROC, GenTextures)                                   \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures)                             \
  X(PFNGLGENBUFFERSPROC, GenBuffers)                                     \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                               \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                           \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                     \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                           \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                     \
  X(PFNGLCREATESHADERPROC, CreateShader)                                 \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                                 \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                               \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                                   \
  X(PFNGLDELETESHADERPROC, DeleteShader)                                 \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                               \
  X(PFNGLATTACHSHADERPROC, AttachShader)                                 \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                                   \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                 \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                               \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                     \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                                       \
  X(PFNGLUNIFORM4FPROC, Uniform4f)                                       \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                   \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)           \
  X(PFNGLDRAWARRAYSPROC, DrawArrays)

// One pointer per entry of ORVEMOTE_GL_FUNCTIONS, each null until LoadGl resolves it. Adding an
// entry to that list adds both the field and its loading.
struct GlFunctions {
#define ORVEMOTE_GL_FIELD(type, name) type name = nullptr;
  ORVEMOTE_GL_FUNCTIONS(ORVEMOTE_GL_FIELD)
#undef ORVEMOTE_GL_FIELD
};

namespace {

// The z term maps the device's 0..w depth to GL's -w..w. For example, z = w gives w (the far
// plane) and z = 0 gives -w.
const char* const VERTEX_SHADER = R"(#version 330 core
layout(location = 0) in vec4 aClip;
layout(location = 1) in vec2 aUv;
out vec2 vUv;
void main() {
  vUv = aUv;
  // The device's clip space has depth 0..1 and y = +1 at the picture's top
  // row, which belongs in the target's first row (GL's bottom).
  gl_Position = vec4(aClip.x, -aClip.y, 2.0 * aClip.z - aClip.w, aClip.w);
}
)";

// uColor.rgb is a channel over 128, so 0xFF gives about 1.99. The min keeps premultiplied colour
// at or below alpha. For example, t = (0.4, 0.2, 0, 0.5) with a red factor of 2 gives 0.8, which
// is held to 0.5.
const char* const FRAGMENT_SHADER = R"(#version 330 core
in vec2 vUv;
uniform sampler2D uTexture;
uniform vec4 uColor;
out vec4 oColor;
// Textures hold premultiplied alpha, so that smooth sampling mixes a part's
// edge with its transparent border without darkening it. A colour above
// 0x80 brightens at most to full, as an 8-bit picture would hold it.
void main() {
  vec4 t = texture(uTexture, vUv);
  oColor = vec4(min(t.rgb * uColor.rgb, vec3(t.a)), t.a) * uColor.a;
}
)";

// The parts are composed premultiplied in the driver's own picture; the
// target receives it with straight alpha, as the engine draws its tiles.
// A pixel no part covers but one beside it does gets their colour with alpha
// 0: the engine samples the target smoothly, and the edge then takes in the
// figure's own colour rather than the one the target was cleared to. Other
// pixels keep what the target held.
const char* const RESOLVE_VERTEX_SHADER = R"(#version 330 core
void main() {
  vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The resolve vertex shader turns gl_VertexID 0..3 into corners (0,0), (1,0), (0,1), (1,1), which
// cover the viewport. gl_FragCoord then addresses the picture texel for texel, because MakePicture
// keeps the picture at the target's size. The summed 3x3 neighbourhood is divided by its summed
// alpha. For example, (0.5,0,0,0.5) plus (0,0.25,0,0.25) gives the colour (0.667,0.333,0).
const char* const RESOLVE_FRAGMENT_SHADER = R"(#version 330 core
uniform sampler2D uPicture;
out vec4 oColor;
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  vec4 p = texelFetch(uPicture, at, 0);
  if (p.a <= 0.0) {
    ivec2 last = textureSize(uPicture, 0) - 1;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) p += texelFetch(uPicture, clamp(at + ivec2(dx, dy), ivec2(0), last), 0);
    if (p.a <= 0.0) discard;
    oColor = vec4(min(p.rgb / p.a, vec3(1.0)), 0.0);
    return;
  }
  oColor = vec4(min(p.rgb / p.a, vec3(1.0)), p.a);
}
)";

// The stride is 24 bytes, and u, v start at byte 16.
constexpr int FLOATS_PER_VERTEX = 6;  // clip x, y, z, w, then u, v

// Resolves the entry points only once. Success is kept in mGl; failure is kept in mGlFailed, so
// later draws do not try again.
bool LoadGl(Driver* driver) {
  if (driver->mGl != nullptr) return true;
  if (driver->mGlFailed || driver->mDevice == nullptr || driver->mDevice->get_proc_address == nullptr) return false;
  auto* gl = new GlFunctions();
  bool ok = true;
// "gl" #name forms the exported name, such as "glGetIntegerv". ok stays true only if every lookup
// gave a pointer.
#define ORVEMOTE_GL_LOAD(type, name)                                                 \
  gl->name = reinterpret_cast<type>(driver->mDevice->get_proc_address("gl" #name)); \
  ok = ok && gl->name != nullptr;
  ORVEMOTE_GL_FUNCTIONS(ORVEMOTE_GL_LOAD)
#undef ORVEMOTE_GL_LOAD
  if (!ok) {
    delete gl;
    driver->mGlFailed = true;
    return false;
  }
  driver->mGl = gl;
  return true;
}

// Gives 0 when compiling fails, after deleting the shader. The info log is not read.
GLuint CompileShader(const GlFunctions& gl, GLenum kind, const char* source) {
  const GLuint shader = gl.CreateShader(kind);
  gl.ShaderSource(shader, 1, &source, nullptr);
  gl.CompileShader(shader);
  GLint ok = 0;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    gl.DeleteShader(shader);
    return 0;
  }
  return shader;
}

// A linked program of the two shaders, or 0.
GLuint LinkProgram(const GlFunctions& gl, const char* vertex, const char* fragment) {
  const GLuint vs = CompileShader(gl, GL_VERTEX_SHADER, vertex);
  const GLuint fs = CompileShader(gl, GL_FRAGMENT_SHADER, fragment);
  GLint linked = 0;
  GLuint program = 0;
  if (vs != 0 && fs != 0) {
    program = gl.CreateProgram();
    gl.AttachShader(program, vs);
    gl.AttachShader(program, fs);
    gl.LinkProgram(program);
    gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
  }
  // The shaders are deleted whether or not the link succeeded. A shader still attached to a
  // program is only flagged for deletion and goes with the program.
  if (vs != 0) gl.DeleteShader(vs);
  if (fs != 0) gl.DeleteShader(fs);
  if (!linked && program != 0) {
    gl.DeleteProgram(program);
    program = 0;
  }
  return program;
}

// The programs, vertex array, buffer and framebuffer; called with the state
// saved, so the bindings made here are undone with the rest.
bool MakeGlObjects(Driver* driver) {
  // A non-zero mProgram means every object here was already made, so this runs once per driver.
  if (driver->mProgram != 0) return true;
  if (driver->mGlFailed) return false;
  const GlFunctions& gl = *driver->mGl;
  const GLuint program = LinkProgram(gl, VERTEX_SHADER, FRAGMENT_SHADER);
  const GLuint resolve = LinkProgram(gl, RESOLVE_VERTEX_SHADER, RESOLVE_FRAGMENT_SHADER);
  // If either program fails, both are freed and mGlFailed is set, so the driver never draws.
  if (program == 0 || resolve == 0) {
    if (program != 0) gl.DeleteProgram(program);
    if (resolve != 0) gl.DeleteProgram(resolve);
    driver->mGlFailed = true;
    return false;
  }
  driver->mProgram = program;
  driver->mResolveProgram = resolve;
  // Sampler uniforms stay with their program. Both programs therefore read texture unit 0 from now
  // on. Uniform1i needs the program in use, which is why UseProgram comes first.
  gl.UseProgram(resolve);
  gl.Uniform1i(gl.GetUniformLocation(resolve, "uPicture"), 0);
  driver->mColorUniform = gl.GetUniformLocation(program, "uColor");
  driver->mTextureUniform = gl.GetUniformLocation(program, "uTexture");
  gl.UseProgram(program);
  gl.Uniform1i(driver->mTextureUniform, 0);

  // The vertex array records the attribute layout against the buffer bound to GL_ARRAY_BUFFER at
  // VertexAttribPointer time. Later draws therefore only bind the array, plus the buffer for
  // BufferData.
  gl.GenVertexArrays(1, &driver->mVertexArray);
  gl.GenBuffers(1, &driver->mBuffer);
  gl.BindVertexArray(driver->mVertexArray);
  gl.BindBuffer(GL_ARRAY_BUFFER, driver->mBuffer);
  const GLsizei stride = FLOATS_PER_VERTEX * sizeof(float);
  // Attribute 0 is clip x, y, z, w at offset 0. Attribute 1 is u, v at offset 16 bytes.
  gl.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
  gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(4 * sizeof(float)));
  gl.EnableVertexAttribArray(0);
  gl.EnableVertexAttribArray(1);
  gl.GenFramebuffers(1, &driver->mFramebuffer);
  return true;
}

// A null gl (GL never loaded) only forgets the names. Clearing mTexturesMade makes the next draw
// upload them again.
void FreeTextures(const GlFunctions* gl, Player* player) {
  for (uint32_t& texture : player->mTextures) {
    if (texture != 0 && gl != nullptr) gl->DeleteTextures(1, &texture);
    texture = 0;
  }
  player->mTexturesMade = false;
}

// Every part's texture has a border of transparent texels around its
// picture, and its quad covers the border too: the quad's own edge is then
// transparent, and a turned or scaled part's outline is the picture's, which
// smooth sampling blends into its surroundings instead of a hard polygon edge.
constexpr uint32_t BORDER = 1;

// out becomes (w+2)*(h+2)*4 zero bytes, and the picture fills its inside. The rounding
// (c*a+127)/255 gives 100 for c = 200, a = 128. Expects mPixels to hold mWidth*mHeight*4 bytes.
void PaddedPremultiplied(const Part& part, std::vector<uint8_t>* out) {
  const size_t width = part.mWidth + 2 * BORDER;
  out->assign(width * (part.mHeight + 2 * BORDER) * 4, 0);
  for (uint32_t y = 0; y < part.mHeight; ++y) {
    const uint8_t* from = part.mPixels.data() + static_cast<size_t>(y) * part.mWidth * 4;
    // Picture row y lands at padded row y+1, column 1. The index is computed in size_t because
    // width is size_t.
    uint8_t* to = out->data() + ((y + BORDER) * width + BORDER) * 4;
    for (uint32_t x = 0; x < part.mWidth; ++x, from += 4, to += 4) {
      const uint32_t a = from[3];
      for (int c = 0; c < 3; ++c) to[c] = static_cast<uint8_t>((from[c] * a + 127) / 255);
      to[3] = from[3];
    }
  }
}

// Runs once until FreeTextures clears the flag. A part with width 0 keeps texture 0, and
// BuildVertices skips it.
void MakeTextures(const GlFunctions& gl, Player* player) {
  if (player->mTexturesMade) return;
  player->mTexturesMade = true;
  // The engine's unpack buffer and row settings would skew the upload, so they are reset here.
  // RestoreState puts them back. An alignment of 4 fits RGBA rows.
  gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl.PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  std::vector<uint8_t> texels;
  for (size_t i = 0; i < player->mModel.mParts.size(); ++i) {
    const Part& part = player->mModel.mParts[i];
    if (part.mWidth == 0) continue;
    PaddedPremultiplied(part, &texels);
    gl.GenTextures(1, &player->mTextures[i]);
    gl.BindTexture(GL_TEXTURE_2D, player->mTextures[i]);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(part.mWidth + 2 * BORDER),
                  static_cast<GLsizei>(part.mHeight + 2 * BORDER), 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // With only level 0, the texture is complete without mipmaps, which the default minifying
    // filter would otherwise need.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  }
}

// The driver's picture at the target's size, made again when that changes.
// Half floats keep a faint edge's colour exact through the division that
// takes the alpha out again.
void MakePicture(const GlFunctions& gl, Driver* driver) {
  // Keeps the picture until the target's size changes. TexImage2D with null data then reallocates
  // it with undefined contents, which ComposeParts clears.
  if (driver->mPicture != 0 && driver->mPictureWidth == driver->mTargetWidth &&
      driver->mPictureHeight == driver->mTargetHeight)
    return;
  if (driver->mPicture == 0) gl.GenTextures(1, &driver->mPicture);
  gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  gl.BindTexture(GL_TEXTURE_2D, driver->mPicture);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, driver->mTargetWidth, driver->mTargetHeight, 0, GL_RGBA, GL_FLOAT,
                nullptr);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  driver->mPictureWidth = driver->mTargetWidth;
  driver->mPictureHeight = driver->mTargetHeight;
}

// The GL state a draw changes, read before and written back after.
struct SavedState {
  GLint mProgram, mVertexArray, mArrayBuffer, mDrawFramebuffer, mReadFramebuffer;
  GLint mViewport[4];
  GLint mBlendSrcRgb, mBlendDstRgb, mBlendSrcAlpha, mBlendDstAlpha, mBlendEqRgb, mBlendEqAlpha;
  GLint mActiveTexture, mTexture0, mSampler0;
  GLint mUnpackBuffer, mUnpackAlignment, mUnpackRowLength, mUnpackSkipRows, mUnpackSkipPixels;
  GLboolean mColorMask[4];
  GLfloat mClearColor[4];
  // One flag per CAPABILITIES entry, in the same order.
  GLboolean mEnabled[7];
};

// Every capability the draw switches off, which RestoreState then sets back one by one.
constexpr GLenum CAPABILITIES[7] = {GL_BLEND,        GL_DEPTH_TEST, GL_CULL_FACE,       GL_SCISSOR_TEST,
                                    GL_STENCIL_TEST, GL_DEPTH_CLAMP, GL_FRAMEBUFFER_SRGB};

void SaveState(const GlFunctions& gl, SavedState* s) {
  gl.GetIntegerv(GL_CURRENT_PROGRAM, &s->mProgram);
  gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &s->mVertexArray);
  gl.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &s->mArrayBuffer);
  gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s->mDrawFramebuffer);
  gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s->mReadFramebuffer);
  gl.GetIntegerv(GL_VIEWPORT, s->mViewport);
  gl.GetIntegerv(GL_BLEND_SRC_RGB, &s->mBlendSrcRgb);
  gl.GetIntegerv(GL_BLEND_DST_RGB, &s->mBlendDstRgb);
  gl.GetIntegerv(GL_BLEND_SRC_ALPHA, &s->mBlendSrcAlpha);
  gl.GetIntegerv(GL_BLEND_DST_ALPHA, &s->mBlendDstAlpha);
  gl.GetIntegerv(GL_BLEND_EQUATION_RGB, &s->mBlendEqRgb);
  gl.GetIntegerv(GL_BLEND_EQUATION_ALPHA, &s->mBlendEqAlpha);
  gl.GetIntegerv(GL_ACTIVE_TEXTURE, &s->mActiveTexture);
  // The active unit is read before switching to unit 0, because the texture and sampler queries
  // that follow refer to the active unit, and unit 0 is the one the draw uses.
  gl.ActiveTexture(GL_TEXTURE0);
  gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &s->mTexture0);
  gl.GetIntegerv(GL_SAMPLER_BINDING, &s->mSampler0);
  gl.GetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s->mUnpackBuffer);
  gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &s->mUnpackAlignment);
  gl.GetIntegerv(GL_UNPACK_ROW_LENGTH, &s->mUnpackRowLength);
  gl.GetIntegerv(GL_UNPACK_SKIP_ROWS, &s->mUnpackSkipRows);
  gl.GetIntegerv(GL_UNPACK_SKIP_PIXELS, &s->mUnpackSkipPixels);
  gl.GetBooleanv(GL_COLOR_WRITEMASK, s->mColorMask);
  gl.GetFloatv(GL_COLOR_CLEAR_VALUE, s->mClearColor);
  for (int i = 0; i < 7; ++i) s->mEnabled[i] = gl.IsEnabled(CAPABILITIES[i]);
}

void RestoreState(const GlFunctions& gl, const SavedState& s) {
  for (int i = 0; i < 7; ++i) (s.mEnabled[i] ? gl.Enable : gl.Disable)(CAPABILITIES[i]);
  gl.ColorMask(s.mColorMask[0], s.mColorMask[1], s.mColorMask[2], s.mColorMask[3]);
  gl.ClearColor(s.mClearColor[0], s.mClearColor[1], s.mClearColor[2], s.mClearColor[3]);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, s.mUnpackAlignment);
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, s.mUnpackRowLength);
  gl.PixelStorei(GL_UNPACK_SKIP_ROWS, s.mUnpackSkipRows);
  gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, s.mUnpackSkipPixels);
  gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(s.mUnpackBuffer));
  // Unit 0's sampler and texture are restored while unit 0 is still active. Only then does the
  // saved unit become active again.
  gl.BindSampler(0, static_cast<GLuint>(s.mSampler0));
  gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.mTexture0));
  gl.ActiveTexture(static_cast<GLenum>(s.mActiveTexture));
  gl.BlendEquationSeparate(static_cast<GLenum>(s.mBlendEqRgb), static_cast<GLenum>(s.mBlendEqAlpha));
  gl.BlendFuncSeparate(static_cast<GLenum>(s.mBlendSrcRgb), static_cast<GLenum>(s.mBlendDstRgb),
                       static_cast<GLenum>(s.mBlendSrcAlpha), static_cast<GLenum>(s.mBlendDstAlpha));
  gl.Viewport(s.mViewport[0], s.mViewport[1], s.mViewport[2], s.mViewport[3]);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(s.mDrawFramebuffer));
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(s.mReadFramebuffer));
  gl.BindVertexArray(static_cast<GLuint>(s.mVertexArray));
  gl.BindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s.mArrayBuffer));
  gl.UseProgram(static_cast<GLuint>(s.mProgram));
}

// Row-vector product of two 4 x 4 matrices stored row by row.
void Multiply(const float* a, const float* b, float* out) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b[k * 4 + j];
      out[i * 4 + j] = sum;
    }
}

// mPart indexes mParts and mTextures. The nth entry owns vertices 4n to 4n+3 of the buffer.
struct DrawnPart {
  size_t mPart;
  float mAlpha;
};

// The quads of every visible part: figure pixels to the device's clip space.
void BuildVertices(const Player& player, const float* deviceMatrix, std::vector<float>* vertices,
                   std::vector<DrawnPart>* drawn) {
  std::vector<PartPose> pose;
  ComputePose(player, &pose);
  const Affine figure = FigurePlacement(player);
  // Colour alpha over 255, times mParams[3] held at 0 or above. For example, alpha 128 with a
  // parameter of 0.5 gives about 0.251.
  const float alpha = player.mColor[3].mValue / 255.0f * std::max(player.mParams[3], 0.0f);
  for (size_t i = 0; i < pose.size(); ++i) {
    const Part& part = player.mModel.mParts[i];
    // !(x > 0) also skips a NaN opacity.
    if (part.mWidth == 0 || player.mTextures[i] == 0 || !(pose[i].mOpacity * alpha > 0)) continue;
    drawn->push_back({i, pose[i].mOpacity * alpha});
    const float w = static_cast<float>(part.mWidth), h = static_cast<float>(part.mHeight);
    const float b = static_cast<float>(BORDER);
    // The corners are in strip order, giving two triangles. They include the border, so the quad's
    // outer texels are transparent.
    const float corners[4][2] = {{-b, -b}, {w + b, -b}, {-b, h + b}, {w + b, h + b}};
    for (const auto& corner : corners) {
      float fx, fy, dx, dy;
      pose[i].mPlace.Apply(corner[0], corner[1], &fx, &fy);
      figure.Apply(fx, fy, &dx, &dy);
      // The corner is taken as the row vector (dx, dy, 0, 1) times deviceMatrix; the z row drops
      // out.
      for (int j = 0; j < 4; ++j) vertices->push_back(dx * deviceMatrix[j] + dy * deviceMatrix[4 + j] + deviceMatrix[12 + j]);
      // The range -b..w+b maps to 0..1 across the padded texture. For example, with w = 10 a texel
      // centre k sits at (k+0.5)/12.
      vertices->push_back((corner[0] + b) / (w + 2 * b));
      vertices->push_back((corner[1] + b) / (h + 2 * b));
    }
  }
}

}  // namespace

// Gives null for a missing device or a device with no get_proc_address. No GL call is made until
// the first draw.
Driver* CreateDriver(OrvaneEmoteDevice* device) {
  if (device == nullptr || device->get_proc_address == nullptr) return nullptr;
  auto* driver = new Driver();
  driver->mDevice = device;
  return driver;
}

// The player records its driver so DetachPlayer can find the list to leave.
void AttachPlayer(Driver* driver, Player* player) {
  player->mDriver = driver;
  driver->mPlayers.push_back(player);
}

// A player without a driver returns at once, so a second detach does nothing.
void DetachPlayer(Player* player) {
  Driver* driver = player->mDriver;
  if (driver == nullptr) return;
  FreeTextures(driver->mGl, player);
  std::erase(driver->mPlayers, player);
  player->mDriver = nullptr;
}

// Each DetachPlayer removes the last player, so the loop ends with an empty list. The players stay
// alive, unattached. GL objects are deleted only if the table was loaded.
void ReleaseDriver(Driver* driver) {
  while (!driver->mPlayers.empty()) DetachPlayer(driver->mPlayers.back());
  if (driver->mGl != nullptr) {
    const GlFunctions& gl = *driver->mGl;
    if (driver->mProgram != 0) gl.DeleteProgram(driver->mProgram);
    if (driver->mResolveProgram != 0) gl.DeleteProgram(driver->mResolveProgram);
    if (driver->mPicture != 0) gl.DeleteTextures(1, &driver->mPicture);
    if (driver->mVertexArray != 0) gl.DeleteVertexArrays(1, &driver->mVertexArray);
    if (driver->mBuffer != 0) gl.DeleteBuffers(1, &driver->mBuffer);
    if (driver->mFramebuffer != 0) gl.DeleteFramebuffers(1, &driver->mFramebuffer);
  }
  delete driver->mGl;
  delete driver;
}

namespace {

// Attaches the texture to colour 0 of the bound framebuffer. Gives false if the result is
// incomplete, for example when the texture's format cannot be rendered to.
bool Attach(const GlFunctions& gl, uint32_t texture) {
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  return gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// The visible parts, composed premultiplied in the driver's picture.
void ComposeParts(const GlFunctions& gl, Driver* driver, Player* player, const std::vector<float>& vertices,
                  const std::vector<DrawnPart>& drawn) {
  // Cleared to transparent because the picture holds the last frame or undefined storage. The
  // blend is premultiplied "over".
  gl.ClearColor(0, 0, 0, 0);
  gl.Clear(GL_COLOR_BUFFER_BIT);
  gl.Enable(GL_BLEND);
  gl.Enable(GL_DEPTH_CLAMP);  // the device puts the figure on its far plane
  gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  gl.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  gl.UseProgram(driver->mProgram);
  // All quads are uploaded once. This needs mBuffer bound to GL_ARRAY_BUFFER, which DrawPlayer
  // does.
  gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                GL_STREAM_DRAW);
  // The filter is set on each texture at each draw, since the option can change between draws.
  const GLint filter = player->mSmooth ? GL_LINEAR : GL_NEAREST;
  for (size_t n = 0; n < drawn.size(); ++n) {
    gl.BindTexture(GL_TEXTURE_2D, player->mTextures[drawn[n].mPart]);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // A colour channel of 0x80 leaves the texture's as it is.
    gl.Uniform4f(driver->mColorUniform, player->mColor[0].mValue / 128.0f, player->mColor[1].mValue / 128.0f,
                 player->mColor[2].mValue / 128.0f, drawn[n].mAlpha);
    // Quad n starts at vertex 4n.
    gl.DrawArrays(GL_TRIANGLE_STRIP, static_cast<GLint>(n * 4), 4);
  }
  // The resolve pass then writes without blending. Only its discard keeps the target's pixel.
  gl.Disable(GL_BLEND);
  gl.Disable(GL_DEPTH_CLAMP);
}

}  // namespace

void DrawPlayer(Player* player) {
  Driver* driver = player->mDriver;
  // Does nothing until the target is set through EmDriverTarget.
  if (driver == nullptr || driver->mTarget == 0 || driver->mTargetWidth <= 0 || driver->mTargetHeight <= 0) return;
  if (!LoadGl(driver)) return;
  const GlFunctions& gl = *driver->mGl;
  SavedState saved;
  // Saved before MakeGlObjects, because that function binds a program, a vertex array and a
  // buffer.
  SaveState(gl, &saved);
  if (MakeGlObjects(driver)) {
    MakeTextures(gl, player);
    float step[16], deviceMatrix[16];
    // deviceMatrix is world * view * projection, applied to row vectors.
    Multiply(driver->mDevice->world, driver->mDevice->view, step);
    Multiply(step, driver->mDevice->projection, deviceMatrix);
    std::vector<float> vertices;
    std::vector<DrawnPart> drawn;
    BuildVertices(*player, deviceMatrix, &vertices, &drawn);
    // Nothing to draw leaves the target as the engine cleared it.
    if (!drawn.empty()) {
      MakePicture(gl, driver);
      gl.BindFramebuffer(GL_FRAMEBUFFER, driver->mFramebuffer);
      gl.Viewport(0, 0, driver->mTargetWidth, driver->mTargetHeight);
      // Depth, scissor, stencil, sRGB and the others are switched off so that every draw covers
      // the whole picture.
      for (int i = 0; i < 7; ++i) gl.Disable(CAPABILITIES[i]);
      gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      gl.BindVertexArray(driver->mVertexArray);
      gl.BindBuffer(GL_ARRAY_BUFFER, driver->mBuffer);
      // Unit 0's sampler is unbound, so that a sampler bound by the engine cannot override the
      // texture's own filter.
      gl.BindSampler(0, 0);
      if (Attach(gl, driver->mPicture)) {
        ComposeParts(gl, driver, player, vertices, drawn);
        // Replaces the picture with the target in the same framebuffer. The picture is then read
        // as a texture on unit 0.
        if (Attach(gl, driver->mTarget)) {
          gl.UseProgram(driver->mResolveProgram);
          gl.BindTexture(GL_TEXTURE_2D, driver->mPicture);
          // Draws four vertices. The resolve shader uses gl_VertexID only and reads none of the
          // bound attributes.
          gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
      }
      // Detached, so that the framebuffer holds no texture between draws.
      gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    }
  }
  RestoreState(gl, saved);
}

}  // namespace orvemote
