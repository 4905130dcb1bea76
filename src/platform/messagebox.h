#pragma once
// Any thread may ask for a box or a text dialog; the desktop shows it on the
// main thread. A lock in messagebox.cpp guards the responders, the recorded
// requests and the owner window.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;

namespace orv {

// A modal message box. Texts are CP932 (converted to UTF-8 at the edge).
enum MessageBoxIcon : int { MB_ICON_NONE = 0, MB_ICON_INFORMATION = 1, MB_ICON_WARNING = 2, MB_ICON_ERROR = 3,
                            MB_ICON_QUESTION = 4 };
// Button ids follow the original's answers so callers can compare them.
constexpr int ID_OK = 1;
constexpr int ID_CANCEL = 2;
constexpr int ID_YES = 6;
constexpr int ID_NO = 7;

struct MessageBoxButton {
  int mId = ID_OK;
  std::string mText;  // CP932
  bool mDefault = false;
  bool mEscape = false;
};

struct MessageBoxRequest {
  std::string mCaption;  // CP932
  std::string mText;     // CP932
  std::string mDetail;   // UTF-8, stderr line only: what the box is about (a file)
  int mIcon = MB_ICON_NONE;
  bool mOwnedByMainWindow = false;
  bool mSystemModal = false;
  std::vector<MessageBoxButton> mButtons;
};

// Shows the box and returns the id of the button pressed. In tests a
// responder answers instead (and every request is recorded). Otherwise the
// caption and text go to stderr as one line first; a box nobody can answer
// (PlatformBoxesUnattended) answers as closed: with its escape button, else
// its last one. The box itself is a desktop dialog shown on the main thread
// (a box asked for on another thread waits for it there).
int PlatformShowMessageBox(const MessageBoxRequest& request);
// Shows the box on the desktop, from the main thread, without the stderr
// line: the desktop dialog, or SDL's box where the toolkit cannot open.
int PlatformShowMessageBoxOnDesktop(const MessageBoxRequest& request);

// The stderr line of a box: "orvane: <caption>: <detail>: <text>" in UTF-8
// (an empty caption or detail is left out), every line break of the text a
// space.
void PlatformLogBox(std::string_view captionCp932, std::string_view detailUtf8, std::string_view textCp932);
// Windows-style mnemonic markers ("終了(&X)") in the toolkit's form ("終了(_X)").
std::string PlatformMnemonicLabel(std::string_view labelUtf8);

// The window that boxes owned by the main window are shown over (set by the
// window layer; on other threads boxes are shown without an owner).
void PlatformSetMessageBoxOwner(SDL_Window* window);

// The two text dialogs: a one-line input under a prompt with OK alone and
// no close box, and the comment editor (multi-line, OK and Cancel). Texts
// are CP932.
struct TextDialogRequest {
  std::string mCaption;
  std::string mPrompt;
  std::string mText;      // the first text of the field
  int mMaxLength = 0;     // bytes; 0: no limit
  bool mComment = false;  // the comment editor
};
// ID_OK with text set to the field's text (cut to mMaxLength bytes), or
// ID_CANCEL. A dialog nobody can answer (PlatformBoxesUnattended, a test run
// without a responder, no desktop) answers DIALOG_CLOSED at once.
constexpr int DIALOG_CLOSED = 0;
int PlatformShowTextDialog(const TextDialogRequest& request, std::string& text);
using TextDialogResponder = std::function<int(const TextDialogRequest&, std::string& text)>;
void PlatformSetTextDialogResponder(TextDialogResponder responder);

// Without a responder, a test run (ORVANE_TEST set) answers with the default
// button, else the first. Requests are recorded in test runs and whenever a
// responder is installed; the engine reset clears both.
using MessageBoxResponder = std::function<int(const MessageBoxRequest&)>;
void PlatformSetMessageBoxResponder(MessageBoxResponder responder);
const std::vector<MessageBoxRequest>& PlatformRecordedMessageBoxes();

}  // namespace orv
