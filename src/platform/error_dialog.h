#pragma once
// Any thread may run the error dialog; the desktop shows it on the main
// thread. A lock in error_dialog.cpp guards the responder and the recorded
// dialogs.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv {

// The engine's error dialog: a read-only, scrolling text above two buttons.
// Control ids are those the dialog procedure knows.
constexpr int IDC_ERROR_TEXT = 1032;
constexpr int IDC_ERROR_EDIT = 1033;  // "編集(&E)"
constexpr int IDC_ERROR_EXIT = 1034;  // "終了(&X)"

enum DialogButtonState : uint8_t {
  DIALOG_BUTTON_REMOVED = 0,
  DIALOG_BUTTON_DISABLED = 1,
  DIALOG_BUTTON_ENABLED = 2,
};

struct DialogButton {
  int mId = 0;
  std::string mText;  // CP932
  DialogButtonState mState = DIALOG_BUTTON_ENABLED;
};

// The dialog as its procedure sets it up. Texts are CP932; the text control
// holds CR LF line ends, as an edit control wants them.
struct ErrorDialog {
  std::string mCaption;
  std::string mText;
  std::vector<DialogButton> mButtons;  // Edit, then Exit
  int mDefaultButton = IDC_ERROR_EXIT;
  bool mHasCloseBox = true;
  bool mOwnedByMainWindow = false;
  bool mEnded = false;
  int mResult = 0;
};

// Messages the dialog procedure receives.
enum ErrorDialogMessage : int { DIALOG_MSG_INIT = 1, DIALOG_MSG_COMMAND = 2 };
using ErrorDialogProcFn = int32_t (*)(ErrorDialog& dialog, int message, int command);

// Item access for the procedure.
DialogButton* PlatformDialogButton(ErrorDialog& dialog, int id);
void PlatformSetDialogItemText(ErrorDialog& dialog, int id, std::string text);
void PlatformEndDialog(ErrorDialog& dialog, int result);

// What the dialog writes to stderr before it is shown: the error's code (0:
// none), the script source and line (when known) and its text without the
// location block. Texts are CP932.
struct ErrorDialogLog {
  uint32_t mCode = 0;
  std::string mFile;
  int32_t mLine = 0;
  std::string mText;
};

// Runs the modal dialog: the procedure gets DIALOG_MSG_INIT, then
// DIALOG_MSG_COMMAND for every enabled button pressed, until it ends the
// dialog, and returns the end result. Outside tests the log line goes to
// stderr, and the dialog is a desktop dialog on the main thread (a report
// from another thread waits for it there) with a disabled button greyed;
// where the toolkit cannot open, a message box shown again after a button
// that does not end it. Nobody to answer (PlatformBoxesUnattended), an end
// signal, or a box closed without a button: the dialog ends as Exit would.
int PlatformRunErrorDialog(bool ownedByMainWindow, ErrorDialogProcFn proc, const ErrorDialogLog& log);

// Tests: the responder sees the dialog as it stands and answers with the id
// of the button pressed; it is asked again until the dialog ends. Every
// dialog is recorded as its procedure set it up. Without a responder, under
// ORVANE_TEST the dialog is recorded and answered with Exit.
using ErrorDialogResponder = std::function<int(const ErrorDialog&)>;
void PlatformSetErrorDialogResponder(ErrorDialogResponder responder);
const std::vector<ErrorDialog>& PlatformRecordedErrorDialogs();

}  // namespace orv
