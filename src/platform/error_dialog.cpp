#include "platform/error_dialog.h"

#include <SDL.h>

#include <cstdlib>
#include <mutex>

#include "common/engine_state.h"
#include "common/sjis.h"
#include "platform/desktop_dialog.h"
#include "platform/messagebox.h"
#include "platform/text.h"

namespace orv {

namespace {

std::mutex s_lock;  // guards the record below
struct ErrorDialogState {
  ErrorDialogResponder mResponder;
  std::vector<ErrorDialog> mRecorded;
};
ErrorDialogState s_dialogs;

// A responder that keeps pressing a button that does not end the dialog
// would hold the caller for ever; past this many presses the dialog ends.
constexpr int MAX_SCRIPTED_PRESSES = 64;

void ResetErrorDialogPlatform() {
  std::lock_guard<std::mutex> guard(s_lock);
  s_dialogs = {};
}
EngineResetRegistrar s_reset(&ResetErrorDialogPlatform);

// The dialog template: the text control, then Edit and Exit.
ErrorDialog MakeDialogFromTemplate(bool ownedByMainWindow) {
  ErrorDialog d;
  d.mOwnedByMainWindow = ownedByMainWindow;
  d.mButtons.push_back({IDC_ERROR_EDIT, SjisText("編集(&E)"), DIALOG_BUTTON_ENABLED});
  d.mButtons.push_back({IDC_ERROR_EXIT, SjisText("終了(&X)"), DIALOG_BUTTON_ENABLED});
  d.mDefaultButton = IDC_ERROR_EDIT;
  return d;
}

bool IsPressable(ErrorDialog& d, int id) {
  DialogButton* b = PlatformDialogButton(d, id);
  return b && b->mState == DIALOG_BUTTON_ENABLED;
}

// An edit control shows CR LF as one line end; a message box wants LF.
std::string WithoutCr(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Mnemonic markers ("(&E)") mean nothing to a message box.
std::string WithoutAmpersands(const std::string& cp932) {
  std::string out;
  for (size_t i = 0; i < cp932.size();) {
    size_t n = SjisCharLength(cp932.data() + i, cp932.size() - i);
    if (n == 2 || cp932[i] != '&') out.append(cp932, i, n);
    i += n;
  }
  return out;
}

// One showing of the dialog as a message box with its enabled buttons; the
// id pressed. Closing the box counts as Exit.
int AskWithMessageBox(const ErrorDialog& d) {
  MessageBoxRequest request;
  request.mCaption = d.mCaption;
  request.mText = WithoutCr(d.mText);
  request.mIcon = MB_ICON_INFORMATION;
  request.mOwnedByMainWindow = d.mOwnedByMainWindow;
  for (const DialogButton& b : d.mButtons) {
    if (b.mState != DIALOG_BUTTON_ENABLED) continue;
    request.mButtons.push_back({b.mId, WithoutAmpersands(b.mText), b.mId == d.mDefaultButton, b.mId == IDC_ERROR_EXIT});
  }
  return PlatformShowMessageBoxOnDesktop(request);
}

// Presses a button the way the procedure hears of it; true once the dialog
// has ended. A procedure that ignores Exit must not keep the dialog up.
bool Press(ErrorDialog& d, ErrorDialogProcFn proc, int id) {
  if (!IsPressable(d, id)) return false;
  proc(d, DIALOG_MSG_COMMAND, id);
  if (id == IDC_ERROR_EXIT && !d.mEnded) PlatformEndDialog(d, IDC_ERROR_EXIT);
  return d.mEnded;
}

// The dialog on the desktop; main thread.
void RunOnDesktop(ErrorDialog& d, ErrorDialogProcFn proc) {
  SDL_ShowCursor(SDL_ENABLE);
  DesktopDialogForm form;
  form.mCaption = Cp932ToUtf8(d.mCaption);
  form.mText = Cp932ToUtf8(WithoutCr(d.mText));
  form.mScrollingText = true;
  form.mIcon = MB_ICON_INFORMATION;
  form.mDefaultId = d.mDefaultButton;
  form.mCloseBox = d.mHasCloseBox;
  for (const DialogButton& b : d.mButtons) {
    if (b.mState == DIALOG_BUTTON_REMOVED) continue;
    form.mButtons.push_back({b.mId, PlatformMnemonicLabel(Cp932ToUtf8(b.mText)), b.mState == DIALOG_BUTTON_ENABLED});
  }
  const int result = PlatformRunDesktopDialog(form, [&](int id) { return Press(d, proc, id); });
  if (result == DESKTOP_DIALOG_UNAVAILABLE) {
    while (!d.mEnded) {
      const int id = AskWithMessageBox(d);
      Press(d, proc, IsPressable(d, id) ? id : IDC_ERROR_EXIT);
    }
  }
  // Closed without a button, or by an end signal: as Exit.
  if (!d.mEnded) PlatformEndDialog(d, IDC_ERROR_EXIT);
}

std::string LogDetail(const ErrorDialogLog& log) {
  if (log.mCode == 0) return {};
  std::string detail = "error " + std::to_string(log.mCode);
  if (!log.mFile.empty()) detail += " in " + Cp932ToUtf8(log.mFile) + " line " + std::to_string(log.mLine);
  return detail;
}

}  // namespace

DialogButton* PlatformDialogButton(ErrorDialog& dialog, int id) {
  for (DialogButton& b : dialog.mButtons)
    if (b.mId == id && b.mState != DIALOG_BUTTON_REMOVED) return &b;
  return nullptr;
}

void PlatformSetDialogItemText(ErrorDialog& dialog, int id, std::string text) {
  if (id == IDC_ERROR_TEXT) {
    dialog.mText = std::move(text);
    return;
  }
  if (DialogButton* b = PlatformDialogButton(dialog, id)) b->mText = std::move(text);
}

void PlatformEndDialog(ErrorDialog& dialog, int result) {
  dialog.mEnded = true;
  dialog.mResult = result;
}

int PlatformRunErrorDialog(bool ownedByMainWindow, ErrorDialogProcFn proc, const ErrorDialogLog& log) {
  ErrorDialog d = MakeDialogFromTemplate(ownedByMainWindow);
  proc(d, DIALOG_MSG_INIT, 0);

  ErrorDialogResponder responder;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    responder = s_dialogs.mResponder;
    if (responder || IsTestRun()) s_dialogs.mRecorded.push_back(d);
  }
  if (!responder && IsTestRun()) responder = [](const ErrorDialog&) { return IDC_ERROR_EXIT; };

  if (responder) {
    for (int presses = 0; !d.mEnded; ++presses) {
      if (presses >= MAX_SCRIPTED_PRESSES) {
        PlatformEndDialog(d, IDC_ERROR_EXIT);
        break;
      }
      int id = responder(d);
      if (IsPressable(d, id)) proc(d, DIALOG_MSG_COMMAND, id);
    }
    return d.mResult;
  }

  PlatformLogBox(d.mCaption, LogDetail(log), log.mText);
  if (PlatformBoxesUnattended()) {
    PlatformEndDialog(d, IDC_ERROR_EXIT);
    return d.mResult;
  }
  PlatformRunBoxOnMainThread([&] { RunOnDesktop(d, proc); });
  return d.mResult;
}

void PlatformSetErrorDialogResponder(ErrorDialogResponder responder) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_dialogs.mResponder = std::move(responder);
}

const std::vector<ErrorDialog>& PlatformRecordedErrorDialogs() { return s_dialogs.mRecorded; }

}  // namespace orv
