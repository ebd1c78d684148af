// The data-link prompt: a small dialog in which the user picks a provider of
// the data-access layer (an SQLite file, or a PostgreSQL server by host,
// port, database and user) and that builds the connection string for it.
// It never asks for a password: the connection test does. UI thread only.
#pragma once

#include "dataaccess/Ado.h"
#include "framework/Framework.h"

// A connection holding the built connection string (not opened), or null
// when the user cancelled or no dialog could be shown.
ado::ConnectionPtr PromptNew();
