// What the library raises to its host: the framework's file exception,
// thrown as a pointer that the catcher deletes, and the data-access error,
// thrown by value. OrdellaDll.h includes this, and the CMake target
// Ordella::ordella (or pkg-config ordella) links what it needs. A host
// catches them as
//
//   try { ... store.AddFields(info, strError) ... }
//   catch (CFileException* e) { e->GetErrorMessage(buf, sizeof buf); e->Delete(); }
//   catch (const ado::_com_error& e) { ... e.Source(), e.Description() ... }
//
// and std::bad_alloc when memory runs out. Texts are code page 936.
#pragma once

#include "dataaccess/ComError.h"
#include "framework/Exception.h"
