// Desktop dialogs through GTK 3: message boxes and the error dialog, with a
// GLib timeout that keeps the engine's SDL windows painted and closes the
// dialog when an end signal comes.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/desktop_dialog.h"
#include "platform/events.h"
#include "platform/foreign_window_x11.h"
#include "platform/messagebox.h"
#include "platform/plugins/gtk_plugin.h"
#include "platform/signals.h"

namespace orv {

namespace {

// Main thread only.
enum ToolkitState { TOOLKIT_UNTRIED, TOOLKIT_READY, TOOLKIT_FAILED };
ToolkitState s_toolkit = TOOLKIT_UNTRIED;

// How often the open dialog looks at the end signal and the SDL windows.
constexpr guint TICK_MS = 10;
// Error dialog size (its template's 198 x 185 dialog units at 9 points).
constexpr int SCROLLING_DIALOG_WIDTH = 340;
constexpr int SCROLLING_DIALOG_HEIGHT = 320;
constexpr int TEXT_MARGIN = 6;

}  // namespace

bool GtkEnsureToolkit() {
  if (!PlatformIsMainThread()) return false;
  if (s_toolkit == TOOLKIT_UNTRIED) {
    // The engine formats numbers in the C locale; the toolkit must not
    // change it (texts are UTF-8 whatever the locale).
    gtk_disable_setlocale();
    s_toolkit = gtk_init_check(nullptr, nullptr) ? TOOLKIT_READY : TOOLKIT_FAILED;
    GdkDisplay* display = s_toolkit == TOOLKIT_READY ? gdk_display_get_default() : nullptr;
    if (display != nullptr && GDK_IS_X11_DISPLAY(display))
      // The toolkit puts its own handler of a lost X server in place of the
      // engine's; the engine's comes back, and takes the toolkit's connection
      // too.
      X11WatchToolkitConnection(gdk_x11_display_get_xdisplay(display));
  }
  return s_toolkit == TOOLKIT_READY;
}

bool GtkReportWanted() {
  const char* path = std::getenv(DIALOG_REPORT_VARIABLE);
  return path != nullptr && *path != '\0';
}

void GtkWriteReport(const std::string& text) {
  if (!GtkReportWanted()) return;
  const std::string path = std::getenv(DIALOG_REPORT_VARIABLE);
  // Written whole under another name first, so a reader never sees half.
  const std::string partial = path + ".part";
  if (FILE* f = std::fopen(partial.c_str(), "wb")) {
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) == 0 && written) std::rename(partial.c_str(), path.c_str());
  }
}

namespace {

// ---- the dialog ----

struct RunState {
  GtkWidget* mDialog = nullptr;
  const DesktopDialogForm* mSpec = nullptr;
  GtkTextBuffer* mTextBuffer = nullptr;  // the scrolling text, if any
  GtkWidget* mPrompt = nullptr;          // the text above a text field
  GtkWidget* mEntry = nullptr;           // a one-line text field
  GtkTextBuffer* mEntryBuffer = nullptr; // a multi-line text field
  bool mInterrupted = false;
  bool mReported = false;
};

gboolean OnTick(gpointer data) {
  RunState* state = static_cast<RunState*>(data);
  if (!state->mInterrupted && PlatformEndSignalled()) {
    state->mInterrupted = true;
    gtk_dialog_response(GTK_DIALOG(state->mDialog), GTK_RESPONSE_DELETE_EVENT);
  }
  PlatformKeepWindowsPainted();
  return G_SOURCE_CONTINUE;
}

std::string TextOf(GtkTextBuffer* buffer) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// What the dialog shows, read back from its widgets.
std::string DescribeDialog(const RunState& state) {
  GtkWidget* dialog = state.mDialog;
  std::string out = "caption: ";
  if (const gchar* title = gtk_window_get_title(GTK_WINDOW(dialog))) out += title;
  out += '\n';
  for (const DesktopDialogButton& b : state.mSpec->mButtons) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), b.mId);
    if (button == nullptr) continue;
    out += "button " + std::to_string(b.mId) + ": ";
    if (const gchar* label = gtk_button_get_label(GTK_BUTTON(button))) out += label;
    if (gtk_widget_has_default(button) || gtk_widget_is_focus(button)) out += " [default]";
    if (!gtk_widget_get_sensitive(button)) out += " [disabled]";
    out += '\n';
  }
  out += "text:\n";
  if (state.mPrompt != nullptr) {
    out += gtk_label_get_text(GTK_LABEL(state.mPrompt));
    out += "\nentry:\n";
    out += state.mSpec->mEntryText;
  } else if (state.mTextBuffer != nullptr) {
    out += TextOf(state.mTextBuffer);
  } else {
    gchar* text = nullptr;
    g_object_get(G_OBJECT(dialog), "text", &text, nullptr);
    if (text != nullptr) out += text;
    g_free(text);
  }
  out += '\n';
  return out;
}

void OnMapped(GtkWidget*, gpointer data) {
  RunState* state = static_cast<RunState*>(data);
  if (state->mReported || !GtkReportWanted()) return;
  state->mReported = true;
  GtkWriteReport(DescribeDialog(*state));
}

GtkMessageType MessageTypeOf(int icon) {
  switch (icon) {
    case MB_ICON_INFORMATION: return GTK_MESSAGE_INFO;
    case MB_ICON_WARNING: return GTK_MESSAGE_WARNING;
    case MB_ICON_ERROR: return GTK_MESSAGE_ERROR;
    case MB_ICON_QUESTION: return GTK_MESSAGE_QUESTION;
    default: return GTK_MESSAGE_OTHER;
  }
}

// A prompt and a text field; multi-line fields scroll.
void AddEntry(GtkWidget* dialog, const DesktopDialogForm& form, RunState& state) {
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), TEXT_MARGIN);
  gtk_box_set_spacing(GTK_BOX(content), TEXT_MARGIN);
  state.mPrompt = gtk_label_new(form.mText.c_str());
  gtk_label_set_xalign(GTK_LABEL(state.mPrompt), 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(state.mPrompt), TRUE);
  gtk_box_pack_start(GTK_BOX(content), state.mPrompt, FALSE, FALSE, 0);
  GtkWidget* field = nullptr;
  if (form.mEntryMultiLine) {
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    state.mEntryBuffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_set_text(state.mEntryBuffer, form.mEntryText.c_str(), -1);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
    gtk_widget_set_size_request(scroller, SCROLLING_DIALOG_WIDTH, SCROLLING_DIALOG_HEIGHT / 2);
    gtk_container_add(GTK_CONTAINER(scroller), view);
    gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);
    field = view;
  } else {
    state.mEntry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(state.mEntry), form.mEntryText.c_str());
    if (form.mEntryLimit > 0) gtk_entry_set_max_length(GTK_ENTRY(state.mEntry), form.mEntryLimit);
    // Enter presses the default button.
    gtk_entry_set_activates_default(GTK_ENTRY(state.mEntry), TRUE);
    gtk_box_pack_start(GTK_BOX(content), state.mEntry, FALSE, FALSE, 0);
    field = state.mEntry;
  }
  gtk_widget_show_all(content);
  gtk_widget_grab_focus(field);
}

std::string EntryText(const RunState& state) {
  if (state.mEntry != nullptr) return gtk_entry_get_text(GTK_ENTRY(state.mEntry));
  if (state.mEntryBuffer != nullptr) return TextOf(state.mEntryBuffer);
  return {};
}

GtkWidget* MakeDialog(const DesktopDialogForm& form, RunState& state) {
  GtkWidget* dialog = nullptr;
  if (form.mEntry) {
    dialog = gtk_dialog_new();
    AddEntry(dialog, form, state);
  } else if (form.mScrollingText) {
    dialog = gtk_dialog_new();
    gtk_window_set_default_size(GTK_WINDOW(dialog), SCROLLING_DIALOG_WIDTH, SCROLLING_DIALOG_HEIGHT);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), TEXT_MARGIN);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), TEXT_MARGIN);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), TEXT_MARGIN);
    state.mTextBuffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_set_text(state.mTextBuffer, form.mText.c_str(), -1);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
    gtk_container_add(GTK_CONTAINER(scroller), view);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);
    gtk_widget_show_all(scroller);
  } else {
    dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, MessageTypeOf(form.mIcon), GTK_BUTTONS_NONE, "%s",
                                    form.mText.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), form.mCaption.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Over the game window, which the toolkit does not know as an owner.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_deletable(GTK_WINDOW(dialog), form.mCloseBox ? TRUE : FALSE);
  GtkWidget* focus = nullptr;
  for (const DesktopDialogButton& b : form.mButtons) {
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), b.mLabel.c_str(), b.mId);
    gtk_widget_set_sensitive(button, b.mEnabled ? TRUE : FALSE);
    if (b.mId == form.mDefaultId && b.mEnabled) focus = button;
  }
  if (focus != nullptr) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), form.mDefaultId);
    // A text field keeps the focus; Enter there presses the default.
    if (!form.mEntry) gtk_widget_grab_focus(focus);
  }
  return dialog;
}

}  // namespace

int GtkRunDialog(const DesktopDialogForm& form, const std::function<bool(int)>& pressed) {
  RunState state;
  state.mSpec = &form;
  state.mDialog = MakeDialog(form, state);
  g_signal_connect(state.mDialog, "map", G_CALLBACK(&OnMapped), &state);
  const guint tick = g_timeout_add(TICK_MS, &OnTick, &state);

  int result = DESKTOP_DIALOG_CLOSED;
  for (;;) {
    const gint response = gtk_dialog_run(GTK_DIALOG(state.mDialog));
    if (state.mInterrupted || PlatformEndSignalled()) {
      result = DESKTOP_DIALOG_INTERRUPTED;
      break;
    }
    if (response > 0) {
      if (pressed(response)) {
        result = response;
        break;
      }
      continue;
    }
    // Escape or the window manager: only a dialog with a close box ends so,
    // or one whose Escape presses a button.
    if (!form.mCloseBox && form.mEscapeId > 0 && response == GTK_RESPONSE_DELETE_EVENT) {
      if (pressed(form.mEscapeId)) {
        result = form.mEscapeId;
        break;
      }
      continue;
    }
    if (form.mCloseBox || response == GTK_RESPONSE_NONE) break;
  }
  g_source_remove(tick);
  if (result > 0 && form.mEntryResult != nullptr) *form.mEntryResult = EntryText(state);
  gtk_widget_destroy(state.mDialog);
  // Let the window go from the screen before the engine goes on.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return result;
}

}  // namespace orv
