// The framework core in one include: strings, times, arrays, files, the file
// finder and folder calls, traces, interlocked calls and code pages.
#pragma once

#include "framework/Array.h"
#include "framework/Codepage.h"
#include "framework/File.h"
#include "framework/FileFind.h"
#include "framework/Format.h"
#include "framework/Interlocked.h"
#include "framework/String.h"
#include "framework/Time.h"
#include "framework/Trace.h"
#include "framework/Types.h"
