/*
 * Registers the two dialog templates of the settings UI and, on release, withdraws both before
 * shutting the UI down.
 */
#include "Resources.h"

#include "Dialogs.h"
#include "framework/ui/App.h"

void OrdellaRegisterDialogTemplates() {
  fw::ui::RegisterDialogTemplate(&kSetTagToEventFileTemplate);
  fw::ui::RegisterDialogTemplate(&kPasswordTemplate);
}

void OrdellaReleaseUi() {
  fw::ui::UnregisterDialogTemplate(kSetTagToEventFileTemplate.nID);
  fw::ui::UnregisterDialogTemplate(kPasswordTemplate.nID);
  fw::ui::ShutdownUi();
}
