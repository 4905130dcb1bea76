// Desktop menus through GTK 3: popup menus run modally at a screen position,
// and menu bars drawn for a window's strip (Pango on Cairo).
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <string>

#include "platform/desktop_dialog.h"
#include "platform/menu.h"
#include "platform/plugins/gtk_plugin.h"
#include "platform/signals.h"

namespace orv {

namespace {

// How often an open popup looks at the end signal and the SDL windows.
constexpr guint TICK_MS = 10;
// The bar's look: the desktop's usual light grey with black text.
constexpr uint32_t BAR_BACKGROUND = 0xF0F0F0u;
constexpr uint32_t BAR_TEXT = 0x000000u;
constexpr uint32_t BAR_GREY_TEXT = 0x8C8C8Cu;
// Colours are packed as 0xRRGGBB, the way SetSourceColour unpacks them; this one fills the open
// item's whole column range.
constexpr uint32_t BAR_OPEN_BACKGROUND = 0x3399FFu;
constexpr uint32_t BAR_OPEN_TEXT = 0xFFFFFFu;
// Padding on each side of a label, so an item is its label's pixel width plus twice this: a
// 40-pixel label takes 54 columns.
constexpr int BAR_ITEM_PADDING = 7;
// Columns a separator takes; its one-pixel line is drawn at its left edge plus 4 (9 / 2 in integer
// division).
constexpr int BAR_SEPARATOR_WIDTH = 9;
constexpr const char* BAR_FONT = "Sans 9";

// ---- the popup ----

struct PopupState {
  // Shared by GtkRunPopup and the signal handlers through a pointer to this stack object, so the
  // menu must be gone before that function returns; mChosen stays 0 when no item was activated.
  GMainLoop* mLoop = nullptr;
  GtkWidget* mMenu = nullptr;
  uint32_t mChosen = 0;
  bool mReported = false;
  std::string mReport;
};

// Only leaf items carry the "orvane-id" data and this handler; an item with a submenu never
// changes mChosen.
void OnItemActivated(GtkMenuItem* item, gpointer data) {
  auto* state = static_cast<PopupState*>(data);
  state->mChosen = static_cast<uint32_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "orvane-id")));
}

void OnDeactivated(GtkMenuShell*, gpointer data) {
  // The chosen item's activation follows in the same dispatch, before the
  // loop looks at the quit.
  g_main_loop_quit(static_cast<PopupState*>(data)->mLoop);
}

// Indents two spaces per level and stops at MAX_MENU_DEPTH, the same limit BuildGtkMenu uses, so
// the report lists what the menu shows: an item with id 5 one level down gives "  item 5: "
// followed by its plain label.
void DescribeMenu(const PlatformMenu& menu, int depth, std::string& out) {
  for (const PlatformMenuItem& item : menu.mItems) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    if (item.mSeparator) {
      out += "separator\n";
      continue;
    }
    out += item.mSubMenu != nullptr ? "menu: " : "item " + std::to_string(item.mId) + ": ";
    out += MenuPlainLabel(item.mCaption);
    if (item.mChecked) out += " [checked]";
    if (item.mDisabled) out += " [disabled]";
    out += '\n';
    if (item.mSubMenu != nullptr && depth < MAX_MENU_DEPTH) DescribeMenu(*item.mSubMenu, depth + 1, out);
  }
}

// An item with a submenu deeper than MAX_MENU_DEPTH is built as a plain item with an id, so it can
// still be chosen.
GtkWidget* BuildGtkMenu(const PlatformMenu& menu, PopupState& state, int depth) {
  GtkWidget* shell = gtk_menu_new();
  for (const PlatformMenuItem& item : menu.mItems) {
    GtkWidget* widget = nullptr;
    if (item.mSeparator) {
      widget = gtk_separator_menu_item_new();
    } else {
      const std::string label = MenuMnemonicLabel(item.mCaption);
      if (item.mChecked) {
        widget = gtk_check_menu_item_new_with_mnemonic(label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
      } else {
        widget = gtk_menu_item_new_with_mnemonic(label.c_str());
      }
      if (item.mSubMenu != nullptr && depth < MAX_MENU_DEPTH) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), BuildGtkMenu(*item.mSubMenu, state, depth + 1));
      } else {
        g_object_set_data(G_OBJECT(widget), "orvane-id", GUINT_TO_POINTER(item.mId));
        g_signal_connect(widget, "activate", G_CALLBACK(&OnItemActivated), &state);
      }
    }
    // Separators are made insensitive too, so they can never be activated.
    if (item.mSeparator || item.mDisabled) gtk_widget_set_sensitive(widget, FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
  gtk_widget_show_all(shell);
  return shell;
}

// The menu may be mapped more than once (popup retries, a re-map); mReported keeps the report to
// one write.
void OnMenuMapped(GtkWidget*, gpointer data) {
  auto* state = static_cast<PopupState*>(data);
  if (state->mReported) return;
  state->mReported = true;
  GtkWriteReport(state->mReport);
}

// Cancelling the shell takes the menu off the screen; quitting the loop lets GtkRunPopup go on,
// which then returns 0.
gboolean OnPopupTick(gpointer data) {
  auto* state = static_cast<PopupState*>(data);
  if (PlatformEndSignalled()) {
    gtk_menu_shell_cancel(GTK_MENU_SHELL(state->mMenu));
    g_main_loop_quit(state->mLoop);
  }
  PlatformKeepWindowsPainted();
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Returns 0 when there is no root window, the menu never became visible, nothing was chosen, or
// the end was signalled.
uint32_t GtkRunPopup(const PlatformMenu& menu, int32_t x, int32_t y) {
  GdkWindow* root = gdk_get_default_root_window();
  if (root == nullptr) return 0;
  PopupState state;
  state.mReport = "menu:\n";
  DescribeMenu(menu, 0, state.mReport);
  state.mMenu = BuildGtkMenu(menu, state, 0);
  // Takes the floating reference, so the menu outlives gtk_widget_destroy until the g_object_unref
  // below.
  g_object_ref_sink(state.mMenu);
  state.mLoop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(state.mMenu, "deactivate", G_CALLBACK(&OnDeactivated), &state);
  g_signal_connect(state.mMenu, "map", G_CALLBACK(&OnMenuMapped), &state);
  // A 1 x 1 rectangle with both gravities north-west puts the menu's top-left corner at (x, y).
  const GdkRectangle at{x, y, 1, 1};
  // The toolkit wants the click that opened a menu; a script's menu has
  // none of the toolkit's own, so it gets one at its corner.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // The window gets its own reference because freeing the event releases the one it holds.
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.x_root = x;
  trigger->button.y_root = y;
  trigger->button.button = 1;
  gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(root))));
  // The pointer may still be held by the game window (a click opened the
  // menu): the menu takes it as soon as it is free.
  for (int attempt = 0; attempt < 50 && !PlatformEndSignalled(); ++attempt) {
    gtk_menu_popup_at_rect(GTK_MENU(state.mMenu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
    if (gtk_widget_get_visible(state.mMenu)) break;
    PlatformKeepWindowsPainted();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(20000);
  }
  gdk_event_free(trigger);
  // The loop is only run for a visible menu; otherwise nothing can quit it.
  if (gtk_widget_get_visible(state.mMenu)) {
    const guint tick = g_timeout_add(TICK_MS, &OnPopupTick, &state);
    g_main_loop_run(state.mLoop);
    g_source_remove(tick);
  }
  gtk_widget_destroy(state.mMenu);
  g_object_unref(state.mMenu);
  g_main_loop_unref(state.mLoop);
  // Let the menu go from the screen before the engine goes on.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  // An end signal wins over any item activated before it.
  return PlatformEndSignalled() ? 0 : state.mChosen;
}

namespace {

// Each byte becomes a fraction of 255: 0x3399FF gives 0.2, 0.6 and 1.0.
void SetSourceColour(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

}  // namespace

// Lays the bar's items out and draws them, the item at open highlighted.
void GtkDrawMenuBar(const std::vector<PlatformMenuItem>& items, int32_t barHeight, int open, MenuBarPicture* out) {
  // A throwaway 1 x 1 surface gives the layout a Cairo context, so labels can be measured before
  // the bar's width is known.
  cairo_surface_t* measure = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* mcr = cairo_create(measure);
  PangoLayout* layout = pango_cairo_create_layout(mcr);
  PangoFontDescription* font = pango_font_description_from_string(BAR_FONT);
  pango_layout_set_font_description(layout, font);
  out->mPlaces.clear();
  int32_t x = 0;
  // Kept per item so the drawing pass lays out exactly the text that was measured; separators keep
  // an empty string.
  std::vector<std::string> markups;
  for (const PlatformMenuItem& item : items) {
    MenuBarItemPlace place;
    place.mLeft = x;
    std::string markup;
    if (item.mSeparator) {
      x += BAR_SEPARATOR_WIDTH;
    } else {
      gchar* escaped = g_markup_escape_text(MenuMnemonicLabel(item.mCaption).c_str(), -1);
      markup = escaped;
      g_free(escaped);
      // With '_' as the accelerator marker, a mnemonic underscore underlines the next character
      // instead of taking width.
      pango_layout_set_markup_with_accel(layout, markup.c_str(), -1, '_', nullptr);
      int w = 0, h = 0;
      pango_layout_get_pixel_size(layout, &w, &h);
      x += w + 2 * BAR_ITEM_PADDING;
    }
    place.mRight = x;
    out->mPlaces.push_back(place);
    markups.push_back(std::move(markup));
  }
  // One column more than the items take: its background is what the rest
  // of the strip shows.
  const int32_t width = std::max(1, std::min(x + 1, 8192));
  const int32_t height = std::max(1, barHeight);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  SetSourceColour(cr, BAR_BACKGROUND);
  cairo_paint(cr);
  PangoLayout* text = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(text, font);
  for (size_t i = 0; i < items.size(); ++i) {
    const PlatformMenuItem& item = items[i];
    const MenuBarItemPlace& place = out->mPlaces[i];
    if (item.mSeparator) {
      SetSourceColour(cr, BAR_GREY_TEXT);
      // The line runs from row 3 to 3 rows above the bottom, and is at least one pixel tall on
      // short bars.
      cairo_rectangle(cr, place.mLeft + BAR_SEPARATOR_WIDTH / 2, 3, 1, std::max(1, height - 6));
      cairo_fill(cr);
      continue;
    }
    const bool isOpen = static_cast<int>(i) == open;
    if (isOpen) {
      SetSourceColour(cr, BAR_OPEN_BACKGROUND);
      cairo_rectangle(cr, place.mLeft, 0, place.mRight - place.mLeft, height);
      cairo_fill(cr);
    }
    pango_layout_set_markup_with_accel(text, markups[i].c_str(), -1, '_', nullptr);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(text, &w, &h);
    SetSourceColour(cr, isOpen ? BAR_OPEN_TEXT : (item.mDisabled ? BAR_GREY_TEXT : BAR_TEXT));
    // Centred by integer division: a bar 20 high with text 15 high puts the text at row 2.
    cairo_move_to(cr, place.mLeft + BAR_ITEM_PADDING, (height - h) / 2);
    pango_cairo_show_layout(cr, text);
  }
  cairo_surface_flush(surface);
  // Copied row by row because Cairo's stride may be wider than width pixels.
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int32_t row = 0; row < height; ++row) {
    const auto* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(row) * static_cast<size_t>(stride));
    std::copy(src, src + width, pixels.begin() + static_cast<ptrdiff_t>(row) * width);
  }
  // Everything made here is freed here, the measuring objects last, because the font was shared by
  // both layouts.
  g_object_unref(text);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(layout);
  pango_font_description_free(font);
  cairo_destroy(mcr);
  cairo_surface_destroy(measure);
  out->mPixels = std::move(pixels);
  out->mWidth = width;
  out->mHeight = height;
}

}  // namespace orv
