// The settings UI's part of the module entry: at load it makes the dialog
// templates 193 and 194 findable; at unload it withdraws them and ends the
// UI's application object if the library installed one.
#pragma once

void OrdellaRegisterDialogTemplates();
void OrdellaReleaseUi();
