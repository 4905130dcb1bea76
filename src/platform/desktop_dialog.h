#pragma once
// Boxes and dialogs as real desktop dialogs (GTK 3 in the engine process,
// started on first use), shown from the main thread only.
#include <functional>
#include <string>
#include <vector>

namespace orv {

struct DesktopDialogButton {
  int mId = 0;            // what the dialog answers when it is pressed (> 0)
  std::string mLabel;     // UTF-8; '_' marks the mnemonic
  bool mEnabled = true;   // false: shown greyed
};

struct DesktopDialogForm {
  std::string mCaption;  // UTF-8
  std::string mText;     // UTF-8, '\n' line ends
  // A read-only scrolling text above the buttons (the error dialog) rather
  // than a message with an icon.
  bool mScrollingText = false;
  int mIcon = 0;  // MessageBoxIcon (platform/messagebox.h)
  std::vector<DesktopDialogButton> mButtons;
  int mDefaultId = 0;
  bool mCloseBox = true;  // false: Escape and the window manager do not end it
  // Without a close box: the button that Escape presses (0: none).
  int mEscapeId = 0;
  // A text field under the text (the input dialogs), focused, whose text
  // (UTF-8) goes to *mEntryResult when a button ends the dialog.
  bool mEntry = false;
  bool mEntryMultiLine = false;
  std::string mEntryText;  // UTF-8, the first text
  int mEntryLimit = 0;     // characters; 0: no limit
  std::string* mEntryResult = nullptr;
};

// Results besides a button id.
constexpr int DESKTOP_DIALOG_CLOSED = -1;       // closed without a button
constexpr int DESKTOP_DIALOG_UNAVAILABLE = -2;  // no desktop to show it on
constexpr int DESKTOP_DIALOG_INTERRUPTED = -3;  // an end signal closed it

// Runs the dialog modally on the main thread. pressed(id) is called for each
// button pressed and returns true when that ends the dialog (the dialog stays
// up otherwise). While it runs, the engine's windows keep their pictures on
// screen. Returns the id that ended it, or one of the results above.
int PlatformRunDesktopDialog(const DesktopDialogForm& form, const std::function<bool(int)>& pressed);

// Nobody can answer a box: the unattended switch ORVANE_UNATTENDED is set
// (not "0"), there is no display (neither DISPLAY nor WAYLAND_DISPLAY), or
// the video driver is SDL's offscreen or dummy one. Boxes then answer as
// closed unanswered.
bool PlatformBoxesUnattended();

// Runs fn, which shows a box, on the main thread and waits for it; at once on
// the main thread. The main thread runs waiting boxes whenever it pumps
// events and while it waits for other threads to end
// (PlatformRunWaitingBoxes); it never waits for the thread that asked.
void PlatformRunBoxOnMainThread(const std::function<void()>& fn);
void PlatformRunWaitingBoxes();

// The desktop toolkit, started on first use; false when it cannot start or
// off the main thread.
bool PlatformEnsureDesktopToolkit();
// Called often while a desktop window runs its own loop (main thread): the
// engine's windows take their window events and keep their pictures up.
void PlatformKeepWindowsPainted();

// Before any thread starts: keeps the desktop toolkit from starting helper
// processes of its own when the session has no message bus.
void PlatformPrepareDesktopDialogs();

// Test hook: when the environment variable ORVANE_DIALOG_REPORT names a file,
// every desktop dialog, once on screen, writes there (UTF-8) what it shows:
// "caption: ..." , one "button <id>: <label>" line per button (with
// " [default]" and " [disabled]" as they apply), then "text:" and the text;
// a dialog with a text field adds "entry:" and the field's first text.
constexpr const char* DIALOG_REPORT_VARIABLE = "ORVANE_DIALOG_REPORT";

}  // namespace orv
