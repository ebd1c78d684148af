// The data-link prompt: a small dialog in which the user picks a provider of
// the data-access layer (an SQLite file; a PostgreSQL server by host, port,
// database and user; or an ODBC driver or data source that the driver
// manager lists, with the keys that driver takes and any further ones) and
// that builds the connection string for it. A required field left empty or
// a text without a code page 936 form is refused with a message saying so.
// It never asks for a password: the connection test does. UI thread only.
// A PostgreSQL failover pair is given as lists ("db1,db2", ports "5432" for
// all or one per host) or as the URI its manager prints, in the host field.
#pragma once

#include "dataaccess/Ado.h"
#include "framework/Framework.h"

// A connection holding the built connection string (not opened), or null
// when the user cancelled or no dialog could be shown.
ado::ConnectionPtr PromptNew();

// The PostgreSQL host and port fields checked as libpq reads them:
// ("db1,db2", "5432,5433") and ("db1,db2", "5432") => TRUE, 2 servers;
// ("db1", "") => TRUE, 1; ("db1,,db2", ""), ("db1,db2", "1,2,3"),
// ("db1", "0"), ("db1", "70000"), ("db1", "5432,") => FALSE with the reason
// in strWhy. A URI ("postgres://…") counts as its own list: the port field
// must then be empty.
BOOL CheckServerList(const CString& strHosts, const CString& strPorts, int& nServers, CString& strWhy);
