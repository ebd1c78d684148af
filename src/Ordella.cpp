// Module entry: traces the load and unload of the library and registers its
// dialog templates with the framework so that they are found.
#include "framework/Trace.h"

#ifdef ORDELLA_HAVE_UI
#include "ui/Resources.h"
#endif

namespace {

__attribute__((constructor)) void OrdellaAttach() {
  TRACE("%s", "ORDELLA.DLL Initializing!\n");
#ifdef ORDELLA_HAVE_UI
  OrdellaRegisterDialogTemplates();
#endif
}

__attribute__((destructor)) void OrdellaDetach() {
  TRACE("%s", "ORDELLA.DLL Terminating!\n");
#ifdef ORDELLA_HAVE_UI
  OrdellaReleaseUi();
#endif
}

}  // namespace
