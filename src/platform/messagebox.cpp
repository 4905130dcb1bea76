/*
 * Shows message boxes and text-entry dialogs, choosing per call among a test responder, a recorded
 * default answer, the desktop toolkit's dialog and SDL's own box as the last resort. A message box
 * copies the responder under s_lock; when one is set, or in a test run, the request is recorded
 * and no box is shown. Otherwise the request is logged to stderr and answered as closed when boxes
 * are unattended. Else it is built into a DesktopDialogForm on the main thread, falling back to
 * SDL when the desktop dialog is unavailable.
 */
#include "platform/messagebox.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/engine_state.h"
#include "common/sjis.h"
#include "platform/desktop_dialog.h"
#include "platform/events.h"
#include "platform/process.h"
#include "platform/text.h"

namespace orv {

namespace {

std::mutex s_lock;  // guards everything below
struct MessageBoxState {
  MessageBoxResponder mResponder;
  std::vector<MessageBoxRequest> mRecorded;
  TextDialogResponder mTextResponder;
};
MessageBoxState s_boxes;
// The window layer's to set and clear: the reset leaves it.
SDL_Window* s_owner = nullptr;

void ResetMessageBoxes() {
  std::lock_guard<std::mutex> guard(s_lock);
  s_boxes = {};
}
EngineResetRegistrar s_reset(&ResetMessageBoxes);

// The first button marked default wins; with none marked the first button does, and with no
// buttons ID_OK, matching the lone OK button the dialogs add.
int DefaultAnswer(const MessageBoxRequest& request) {
  for (const MessageBoxButton& b : request.mButtons) {
    if (b.mDefault) return b.mId;
  }
  return request.mButtons.empty() ? ID_OK : request.mButtons.front().mId;
}

// Closing the box without a button (window manager) answers like Escape:
// the escape button, else the last one (No of a Yes/No box).
int ClosedAnswer(const MessageBoxRequest& request) {
  for (const MessageBoxButton& b : request.mButtons) {
    if (b.mEscape) return b.mId;
  }
  return request.mButtons.empty() ? ID_OK : request.mButtons.back().mId;
}

// UTF-8 labels of the standard buttons, as the desktop shows them.
std::string StandardLabel(int id) {
  switch (id) {
    case ID_YES: return "はい";
    case ID_NO: return "いいえ";
    case ID_CANCEL: return "キャンセル";
    default: return "OK";
  }
}

std::string LabelOf(const MessageBoxButton& b) {
  return b.mText.empty() ? StandardLabel(b.mId) : Cp932ToUtf8(b.mText);
}

// SDL's own box, where the desktop toolkit cannot open. Main thread.
int ShowWithSdl(const MessageBoxRequest& request) {
  std::vector<MessageBoxButton> buttons = request.mButtons;
  // An empty request still gets one OK button, so the box always has something to press.
  if (buttons.empty()) buttons.push_back({ID_OK, {}, true, true});
  std::vector<std::string> labels;
  labels.reserve(buttons.size());
  std::vector<SDL_MessageBoxButtonData> data;
  data.reserve(buttons.size());
  // Every label is built before any c_str is taken, so the pointers stored in data stay valid
  // while SDL reads them.
  for (const MessageBoxButton& b : buttons) {
    labels.push_back(LabelOf(b));
  }
  for (size_t i = 0; i < buttons.size(); ++i) {
    Uint32 flags = 0;
    if (buttons[i].mDefault) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (buttons[i].mEscape) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    data.push_back({flags, buttons[i].mId, labels[i].c_str()});
  }
  Uint32 flags = 0;
  // SDL has only error, warning and information icons, so a question shows as information; other
  // icons show none.
  switch (request.mIcon) {
    case MB_ICON_ERROR: flags = SDL_MESSAGEBOX_ERROR; break;
    case MB_ICON_WARNING: flags = SDL_MESSAGEBOX_WARNING; break;
    case MB_ICON_INFORMATION:
    case MB_ICON_QUESTION: flags = SDL_MESSAGEBOX_INFORMATION; break;
    default: break;
  }
#if SDL_VERSION_ATLEAST(2, 0, 12)
  flags |= SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
#endif
  const std::string caption = Cp932ToUtf8(request.mCaption);
  const std::string text = Cp932ToUtf8(request.mText);
  SDL_Window* owner = nullptr;
  // s_owner is read under s_lock because PlatformSetMessageBoxOwner may write it from another
  // thread.
  if (request.mOwnedByMainWindow) {
    std::lock_guard<std::mutex> guard(s_lock);
    owner = s_owner;
  }
  SDL_MessageBoxData box{};
  box.flags = flags;
  box.window = owner;
  box.title = caption.c_str();
  box.message = text.c_str();
  box.numbuttons = static_cast<int>(data.size());
  box.buttons = data.data();
  int hit = -1;
  int shown = -1;
  {
    // On X11 the box lives in a forked copy of the engine.
    PlatformForkedChildScope scope;
    shown = SDL_ShowMessageBox(&box, &hit);
  }
  // The SDL buttons carry the request's ids, so hit is the answer itself; a failed show or a close
  // without a button answers like Escape.
  if (shown != 0 || hit < 0) return ClosedAnswer(request);
  return hit;
}

}  // namespace

void PlatformSetMessageBoxOwner(SDL_Window* window) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_owner = window;
}

int PlatformShowMessageBox(const MessageBoxRequest& request) {
  MessageBoxResponder responder;
  bool scripted = false;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    responder = s_boxes.mResponder;
    // A set responder or a test run makes the call scripted: the request is recorded for
    // PlatformRecordedMessageBoxes and no box is shown.
    scripted = responder != nullptr || IsTestRun();
    if (scripted) s_boxes.mRecorded.push_back(request);
  }
  // The responder runs outside the lock, so it may itself show a box or set a responder without
  // deadlocking on s_lock.
  if (responder) return responder(request);
  if (scripted) return DefaultAnswer(request);
  PlatformLogBox(request.mCaption, request.mDetail, request.mText);
  if (PlatformBoxesUnattended()) return ClosedAnswer(request);
  // Preset to the Escape answer, which stands if the main-thread task leaves it unset.
  int answer = ClosedAnswer(request);
  PlatformRunBoxOnMainThread([&] { answer = PlatformShowMessageBoxOnDesktop(request); });
  return answer;
}

int PlatformShowMessageBoxOnDesktop(const MessageBoxRequest& request) {
  std::vector<MessageBoxButton> buttons = request.mButtons;
  if (buttons.empty()) buttons.push_back({ID_OK, {}, true, true});
  DesktopDialogForm form;
  form.mCaption = Cp932ToUtf8(request.mCaption);
  form.mText = Cp932ToUtf8(request.mText);
  form.mIcon = request.mIcon;
  // Without a marked default the first button is the default, as in a
  // message box.
  form.mDefaultId = buttons.front().mId;
  for (const MessageBoxButton& b : buttons) {
    form.mButtons.push_back({b.mId, PlatformMnemonicLabel(LabelOf(b)), true});
    // A later marked default replaces the first button, so with two marked the last one wins.
    if (b.mDefault) form.mDefaultId = b.mId;
  }
  const int result = PlatformRunDesktopDialog(form, [](int) { return true; });
  // Positive results are button ids; DESKTOP_DIALOG_UNAVAILABLE falls back to SDL, which pads its
  // own button list; any other result counts as closed.
  if (result > 0) return result;
  if (result == DESKTOP_DIALOG_UNAVAILABLE) return ShowWithSdl(request);
  return ClosedAnswer(request);
}

int PlatformShowTextDialog(const TextDialogRequest& request, std::string& text) {
  TextDialogResponder responder;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    responder = s_boxes.mTextResponder;
  }
  // Stays DIALOG_CLOSED in a test run or unattended without a responder, and when the desktop
  // dialog returns zero or less.
  int answer = DIALOG_CLOSED;
  std::string typed;
  if (responder) {
    answer = responder(request, typed);
  } else if (!IsTestRun() && !PlatformBoxesUnattended()) {
    DesktopDialogForm form;
    form.mCaption = Cp932ToUtf8(request.mCaption);
    form.mText = Cp932ToUtf8(request.mPrompt);
    form.mEntry = true;
    form.mEntryMultiLine = request.mComment;
    form.mEntryText = Cp932ToUtf8(request.mText);
    form.mEntryLimit = request.mMaxLength;
    form.mEntryResult = &typed;
    form.mCloseBox = false;
    form.mButtons.push_back({ID_OK, "OK", true});
    if (request.mComment) {
      form.mButtons.push_back({ID_CANCEL, PlatformMnemonicLabel("ｷｬﾝｾﾙ"), true});
      form.mEscapeId = ID_CANCEL;
    }
    form.mDefaultId = ID_OK;
    PlatformRunBoxOnMainThread([&] {
      const int result = PlatformRunDesktopDialog(form, [](int) { return true; });
      if (result > 0) answer = result;
    });
    // The dialog works in UTF-8, so what was typed goes back to CP932 before the length cut below.
    typed = Utf8ToCp932(typed);
  }
  if (answer == ID_OK) {
    // Only OK writes text back; the cut through SjisFitLength applies to responder answers too,
    // and a mMaxLength of 0 means no cut.
    if (request.mMaxLength > 0) typed.resize(SjisFitLength(typed.data(), typed.size(), request.mMaxLength));
    text = std::move(typed);
  }
  return answer;
}

void PlatformSetTextDialogResponder(TextDialogResponder responder) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_boxes.mTextResponder = std::move(responder);
}

// Box texts of up to this many line breaks are logged as one line.
constexpr long LOG_BOX_MAX_LINES = 8;

void PlatformLogBox(std::string_view captionCp932, std::string_view detailUtf8, std::string_view textCp932) {
  // Line breaks and other control characters become one space, or nothing
  // between two Japanese characters (which have no spaces between words).
  auto oneLine = [](std::string_view utf8) {
    std::string out;
    bool gap = false;
    for (char c : utf8) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) {
        // A control character only marks a gap, so leading and trailing ones vanish and a run of
        // them, such as CR LF, counts once.
        gap = !out.empty();
        continue;
      }
      // Example: A, CR, LF, B becomes "A B", while two Japanese characters around a line break
      // join with no space.
      if (gap && !(u >= 0x80 && static_cast<unsigned char>(out.back()) >= 0x80)) out.push_back(' ');
      gap = false;
      out.push_back(c);
    }
    return out;
  };
  std::string line = "orvane: ";
  const std::string caption = oneLine(Cp932ToUtf8(captionCp932));
  if (!caption.empty()) line += caption + ": ";
  if (!detailUtf8.empty()) line += oneLine(detailUtf8) + ": ";
  const std::string text = Cp932ToUtf8(textCp932);
  if (std::count(text.begin(), text.end(), '\n') >= LOG_BOX_MAX_LINES) {
    // A text of many lines (the library notice) would bury the line before
    // it as one long line: it follows a blank line with its own lines.
    line.pop_back();
    line += "\n\n";
    // Carriage returns are dropped so CRLF texts print as plain lines.
    for (char c : text)
      if (c != '\r') line.push_back(c);
    if (line.back() != '\n') line.push_back('\n');
  } else {
    line += oneLine(text);
    line += '\n';
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Example: "&File_1" becomes "_File__1" and "A&&B" becomes "A&B"; a lone '&' at the end is kept as
// it is.
std::string PlatformMnemonicLabel(std::string_view labelUtf8) {
  std::string out;
  for (size_t i = 0; i < labelUtf8.size(); ++i) {
    const char c = labelUtf8[i];
    if (c == '_') {
      out += "__";
    } else if (c == '&' && i + 1 < labelUtf8.size()) {
      // "&&" is a plain '&'; '&' before anything else marks the mnemonic.
      ++i;
      if (labelUtf8[i] == '&') {
        out.push_back('&');
      } else {
        out.push_back('_');
        // Stepping back lets the next pass copy the marked character by the usual rules, so "&_"
        // becomes three underscores.
        --i;
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void PlatformSetMessageBoxResponder(MessageBoxResponder responder) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_boxes.mResponder = std::move(responder);
}

const std::vector<MessageBoxRequest>& PlatformRecordedMessageBoxes() { return s_boxes.mRecorded; }

}  // namespace orv
