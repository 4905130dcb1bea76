#pragma once
// Inside the GTK plugin: what its table points at.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/plugins/gtk_table.h"

namespace orv {

bool GtkEnsureToolkit();
int GtkRunDialog(const DesktopDialogForm& form, const std::function<bool(int)>& pressed);
uint32_t GtkRunPopup(const PlatformMenu& menu, int32_t x, int32_t y);
// The test report of a dialog or menu on screen: written whole to the file
// the report variable names, when it names one.
bool GtkReportWanted();
void GtkWriteReport(const std::string& text);
void GtkDrawMenuBar(const std::vector<PlatformMenuItem>& items, int32_t height, int open, MenuBarPicture* out);

}  // namespace orv
