/*
 * Keeps the process UI pointer, which is never null: a silent UI stands in when none is installed.
 */
#include "app/ui.h"

#include "platform/clock.h"

namespace qv {

namespace {
NullUi null_ui;
Ui* current = &null_ui;
}  // namespace

Ui& ui() { return *current; }
void set_ui(Ui* u) { current = u ? u : &null_ui; }

void Ui::run_logging_dialog(LoggingDialog& dialog) {
  dialog.on_open();
  dialog.on_timer(tick_now());
  dialog.on_end();
}

}  // namespace qv
