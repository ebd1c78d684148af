// Module entry: traces the load and unload of the library. The settings
// dialogs are a library of their own, loaded at the first SetKRB; they
// register their templates when they load.
#include "framework/Trace.h"

namespace {

__attribute__((constructor)) void OrdellaAttach() { TRACE("%s", "ORDELLA.DLL Initializing!\n"); }

__attribute__((destructor)) void OrdellaDetach() { TRACE("%s", "ORDELLA.DLL Terminating!\n"); }

}  // namespace
