// Stands in for the Basic and Advanced Settings dialogs until they are built.
#include <QMessageBox>

#include "gui/settings_widgets.h"

namespace qv {

void run_basic_settings_widget(QWidget* owner, const DeviceRecord&) {
  QMessageBox::information(owner, "Basic Settings", "This dialog is not built yet.");
}

void run_advanced_settings_widget(QWidget* owner, const DeviceRecord&) {
  QMessageBox::information(owner, "Advanced Settings", "This dialog is not built yet.");
}

}  // namespace qv
