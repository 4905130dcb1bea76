// The Flash commands and the state of the one Flash movie.
#include "sound/flash.h"

#include <algorithm>

#include "common/assign_op.h"
#include "common/engine_state.h"
#include "common/frame_state.h"
#include "common/screen_state.h"
#include "platform/flash.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/file_search.h"
#include "runtime/slot_call.h"
#include "runtime/variables.h"
#include "sound/sound_seams.h"

namespace orv {

FlashState g_FlashState;

namespace {

constexpr uint32_t ERR_NO_FILE = 104060;
constexpr uint32_t ERR_TYPE_MISMATCH = 101140;
// The root variable command 25 reads.
constexpr const char* ROOT_VARIABLE = "orvane";

void ResetFlashState() { g_FlashState = FlashState{}; }
EngineResetRegistrar s_reset(&ResetFlashState);

// value x num / den in 64 bits, truncated; value itself when den is 0.
int64_t ScaleBy(int64_t value, int64_t num, int64_t den) { return den != 0 ? value * num / den : value; }

int32_t ToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The host area of the game rectangle in the main window: position and size
// scaled from game pixels to the screen buffer, placed at the offset of the
// buffer in the window.
PlatformRect HostRect(int64_t offsetX, int64_t offsetY) {
  const ScreenGeometry& g = g_ScreenGeometry;
  const FlashState& f = g_FlashState;
  const int64_t left = offsetX + ScaleBy(f.mX, g.mBufferWidth, g.mGameWidth);
  const int64_t top = offsetY + ScaleBy(f.mY, g.mBufferHeight, g.mGameHeight);
  PlatformRect rect;
  rect.mLeft = ToInt32(left);
  rect.mTop = ToInt32(top);
  rect.mRight = ToInt32(left + ScaleBy(f.mW, g.mBufferWidth, g.mGameWidth));
  rect.mBottom = ToInt32(top + ScaleBy(f.mH, g.mBufferHeight, g.mGameHeight));
  return rect;
}

// Argument id updates one side of the rectangle with its operator.
void ApplyRectArg(int id, int32_t& side) {
  if (!ArgPresent(id)) return;
  side = static_cast<int32_t>(ApplyAssignOp(g_ArgOperator[g_ArgSlotById[id]], side, ArgInt(id)));
}

}  // namespace

int32_t CreateFlashControl(const std::string& hostPath) {
  const FlashBackend& backend = PlatformFlashBackend();
  if (!backend.mCreateControl) {
    ShowMessageBox("", SjisText("ATL.DLLが見つかりませんでした。"));
    return 0;
  }
  int32_t total = 0;
  if (!backend.mCreateControl(hostPath, &total)) return 0;
  ++g_FlashState.mRefCount;
  return total;
}

void ReleaseFlashControl() {
  if (g_FlashState.mRefCount <= 0) return;
  --g_FlashState.mRefCount;
  PlatformFlashBackend().mReleaseControl();
}

void DestroyFlashHost() {
  if (!g_FlashState.mHostOpen) return;
  PlatformFlashBackend().mDestroyHost();
  g_FlashState.mHostOpen = 0;
}

int32_t IsFlashPlaying() { return g_FlashState.mRefCount > 0 && PlatformFlashBackend().mIsPlaying() ? 1 : 0; }

int32_t GetFlashCurrentFrame() {
  return g_FlashState.mRefCount > 0 ? PlatformFlashBackend().mCurrentFrame() : 0;
}

int64_t QueryFlashRootVariable(const char* name) {
  if (g_FlashState.mRefCount <= 0) return 0;
  std::string text;
  if (PlatformFlashBackend().mGetVariable(Cp932ToUtf8(name), &text)) {
    return ParseDecimalInt(text.data(), text.size());
  }
  ShowMessageBox(SjisText("エラー"),
                 SjisText("変数 %s が見つかりませんでした。\r\nルートの変数になっているか、また整数が格納されているか、"
                          "\r\n確認してください。"),
                 name);
  return 0;
}

void FollowFlashHost() {
  // The commands change the state inside frames; a frame that holds the
  // lock now keeps the host where it is.
  if (!CallSlot(g_SoundSeams.mTryFrameLockOnMainThread, false)) return;
  if (g_FlashState.mHostOpen) {
    const ScreenGeometry& g = g_ScreenGeometry;
    PlatformFlashBackend().mMoveHost(
        HostRect((int64_t{g.mWindowWidth} - g.mBufferWidth) / 2, (int64_t{g.mWindowHeight} - g.mBufferHeight) / 2));
  }
  g_FrameLock.unlock();
}

int32_t CmdFlashOpen() {
  if (EvalCommandArgs(CMD_FLASH_OPEN) != 0) return -1;
  FlashState& f = g_FlashState;
  ApplyRectArg(2, f.mX);
  ApplyRectArg(3, f.mY);
  ApplyRectArg(4, f.mW);
  ApplyRectArg(5, f.mH);
  const int32_t userValue = static_cast<int32_t>(ArgInt(6, 0));
  if (ArgPresent(0)) {
    std::string path = ArgString(0);
    NormaliseScriptPath(path);
    if (!ArgPresent(2)) f.mX = 0;
    if (!ArgPresent(3)) f.mY = 0;
    if (!ArgPresent(4)) f.mW = g_ScreenGeometry.mGameWidth;
    if (!ArgPresent(5)) f.mH = g_ScreenGeometry.mGameHeight;
    if (!PlatformOpenRead(path).IsOpen()) {
      ReportErrorAtLineF(ERR_NO_FILE, 1, path);
      return -1;
    }
    f.mPath = std::move(path);
    f.mOpen = 0;
  }
  if (ArgInt(1, 0) != 1) return 0;
  // One movie at a time: a host already open goes with its control, so that
  // none is left behind that no command can reach.
  ReleaseFlashControl();
  DestroyFlashHost();
  const ScreenGeometry& g = g_ScreenGeometry;
  if (!PlatformFlashBackend().mCreateHost(HostRect(g.mPictureOffsetX, g.mPictureOffsetY))) {
    ShowMessageBox("", SjisText("ウィンドウを生成できませんでした。"));
    return 0;
  }
  f.mHostOpen = 1;
  f.mTotalFrames = CreateFlashControl(PlatformHostPath(f.mPath));
  f.mUserValue = userValue;
  f.mOpen = 1;
  return 0;
}

int32_t CmdFlashClose() {
  if (EvalCommandArgs(CMD_FLASH_CLOSE) != 0) return -1;
  ReleaseFlashControl();
  DestroyFlashHost();
  FlashState& f = g_FlashState;
  f.mPath.clear();
  f.mOpen = 0;
  f.mUserValue = 0;
  f.mTotalFrames = 0;
  return 0;
}

int32_t CmdFlashInfo() {
  if (EvalCommandArgs(CMD_FLASH_INFO) != 0) return -1;
  const ArgElementRef out = ArgElement(9);
  int id = -1;
  for (int k = 0; k <= 8; ++k) {
    if (ArgPresent(k)) {
      id = k;
      break;
    }
  }
  if (id < 0) return 0;
  const FlashState& f = g_FlashState;
  if (id >= 6 && !f.mOpen) {
    // Nothing open: a number target gets 0; a text is a type mismatch even
    // outside its elements.
    const VariableRecord* v = FindVariable(out.mVar);
    if (v && (v->mType == VAR_TYPE_INT || v->mType == VAR_TYPE_REAL)) {
      SetIntElement(out.mVar, out.mElement, 0);
    } else {
      ReportErrorAtLine(ERR_TYPE_MISMATCH, 1);
    }
    return 0;
  }
  int64_t value = 0;
  switch (id) {
    case 0: value = IsFlashPlaying(); break;
    case 1: value = QueryFlashRootVariable(ROOT_VARIABLE); break;
    case 2: value = f.mX; break;
    case 3: value = f.mY; break;
    case 4: value = f.mW; break;
    case 5: value = f.mH; break;
    case 6: value = GetFlashCurrentFrame(); break;
    case 7: value = f.mUserValue; break;
    default: value = f.mTotalFrames; break;
  }
  SetIntElement(out.mVar, out.mElement, value);
  return 0;
}

void BindFlashCommands() {
  BindCommandHandler(CMD_FLASH_OPEN, &CmdFlashOpen);
  BindCommandHandler(CMD_FLASH_CLOSE, &CmdFlashClose);
  BindCommandHandler(CMD_FLASH_INFO, &CmdFlashInfo);
}

}  // namespace orv
