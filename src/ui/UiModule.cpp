// The settings UI library's module entry: at load its dialog templates
// become findable; at unload they are withdrawn and the UI's application
// object ends if this library installed one. A static object rather than
// load and unload hooks: the library is loaded while the host runs, and at
// exit the objects of the libraries it uses (the template registry, the
// toolkit) are destroyed in the reverse order of their making, so the
// objects made while this one was being made outlive it.
#include "Resources.h"

namespace {

struct UiModule {
  UiModule() { OrdellaRegisterDialogTemplates(); }
  ~UiModule() { OrdellaReleaseUi(); }
  UiModule(const UiModule&) = delete;
  UiModule& operator=(const UiModule&) = delete;
} g_module;

}  // namespace
