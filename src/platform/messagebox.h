#pragma once
#include <functional>
#include <string>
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
  int mIcon = MB_ICON_NONE;
  bool mOwnedByMainWindow = false;
  bool mSystemModal = false;
  std::vector<MessageBoxButton> mButtons;
};

// Shows the box and returns the id of the button pressed. In tests a
// responder answers instead (and every request is recorded).
int PlatformShowMessageBox(const MessageBoxRequest& request);

// The window that boxes owned by the main window are shown over (set by the
// window layer; on other threads boxes are shown without an owner).
void PlatformSetMessageBoxOwner(SDL_Window* window);

// Without a responder, a test run (ORVANE_TEST set) answers with the default
// button, else the first. Requests are recorded in test runs and whenever a
// responder is installed; the engine reset clears both.
using MessageBoxResponder = std::function<int(const MessageBoxRequest&)>;
void PlatformSetMessageBoxResponder(MessageBoxResponder responder);
const std::vector<MessageBoxRequest>& PlatformRecordedMessageBoxes();

}  // namespace orv
