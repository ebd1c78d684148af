// Where a spool lives and what its files are called. Pure functions of
// their inputs (the environment is read only by the one function that says
// so); safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/String.h"
#include "framework/Types.h"

// The folder that holds every store's spool when the connection string
// names none: (xdg "/s", home "/h") => "/s/ordella/spool";
// (null or "" or "rel", "/h") => "/h/.local/state/ordella/spool";
// FALSE when neither gives an absolute folder.
BOOL DefaultSpoolRoot(const char* pszXdgStateHome, const char* pszHome, CString& csRoot);
// The same from this process's XDG_STATE_HOME and HOME.
BOOL DefaultSpoolRootFromEnvironment(CString& csRoot);

// A digest of the database a connection string reaches, the same however
// its pairs are ordered, spelt or quoted, and whatever password or keys of
// ours (Spool, Spool Size, Close Wait, Mode) it carries: "Provider=SQLite;Data Source=a.db;Pwd=x"
// and "data source = 'a.db' ; provider=SQLite" give one digest; so do two
// PostgreSQL URIs that differ only in their password. FALSE with
// the parser's reason for a malformed string.
BOOL SpoolTargetDigest(std::string_view connection, uint64_t& digest, CString& strError);

// The subfolder of one target and prefix: the prefix's bytes that are
// letters, digits, '-' or '_' as they are, every other byte as %XX, cut at
// 48 bytes, then '-' and 16 hex digits of the target's digest mixed with the
// whole prefix: ("KR", 0x1f) => "KR-<16 hex>"; ("a/..", d) => "a%2F%2E%2E-<hex>".
// Never holds '/' nor starts with '.', at most 48 + 1 + 16 bytes.
CString SpoolFolderName(std::string_view prefix, uint64_t targetDigest);

// The spool folder of one store: root (the Spool= folder, or the default
// root when empty), then SpoolFolderName of the connection's target and
// the prefix. ("/s", "Provider=SQLite;Data Source=a.db", "KR") =>
// "/s/KR-<16 hex>". FALSE with the reason when the connection string is
// malformed or no root can be found.
BOOL SpoolFolderOf(const CString& csRoot, std::string_view connection, std::string_view prefix, CString& csFolder,
                   CString& strError);

// Segment files carry the first sequence number they hold, in 20 digits so
// that their names sort as their numbers: 7 => "00000000000000000007.seg".
CString SpoolSegmentName(uint64_t firstSeq);
// "00000000000000000007.seg" => 7; FALSE for any other name and for
// numbers outside 1..kSpoolMaxSeq.
BOOL ParseSpoolSegmentName(std::string_view name, uint64_t& firstSeq);
