// The program's log on standard error, so that a failure says why somewhere
// even though no window shows the log.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/services/fflog.h"
#include "engine/services/object.h"

// The level a VIDQUILL_LOG value asks for: a level name of the "loglevel"
// option ("debug", "info", ..., any case); llWarning when unset or unknown.
TLogLevel LogLevelOfEnvironment(const char* value);

// One record as one line: "hh:mm:ss.zzz level Sender: text" (local time;
// the sender is its class name and is left out when there is none).
std::string FormatLogRecord(std::chrono::system_clock::time_point time, TLogLevel level, const TObject* sender,
                            const std::string& msg);

// Makes the process-wide logger write every record at `level` or above to
// `stream`, on the thread that logs: the main thread may be the one waiting
// for that thread.
void WriteLogTo(std::FILE* stream, TLogLevel level);
