// The data-link prompt: a small dialog in which the user picks a provider of
// the data-access layer (an SQLite file; a PostgreSQL server by host, port,
// database and user; or an ODBC driver or data source that the driver
// manager lists, with the keys that driver takes and any further ones) and
// that builds the connection string for it. A required field left empty or
// a text without a code page 936 form is refused with a message saying so.
// It never asks for a password: the connection test does. UI thread only.
#pragma once

#include "dataaccess/Ado.h"
#include "framework/Framework.h"

// A connection holding the built connection string (not opened), or null
// when the user cancelled or no dialog could be shown.
ado::ConnectionPtr PromptNew();
