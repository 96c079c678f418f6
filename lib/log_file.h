// The daily log: one text file a day per program under {VQAPP}/{VQNAME}/{VQDOMAIN}/{VQUSER}/log,
// named <prefix><YYMMDD>.log (xb261214.log), every line "HH:MM:SS : text", the first line of each
// file led by "YY/MM/DD ". At the first line of a new day (and at each minute-tag 0, through
// log_rotate) the file changes, the new one starting with "continued from <old name>", and the
// program's files more than 7 day numbers old are deleted. A run of the line above, or of the
// last two to four lines in turn, is counted, not written; the count follows as "(N more of the
// line above, not written)" ("lines" for a run of several) before the next other line, at a change
// of file, at the close, or with a repeat that comes a minute or more after the first one counted.
// The clock behind it is lib/clock_text.h's (clock_set_source for tests).
#pragma once

#include <cstdio>

// Purges old files of the prefix (two letters, any case), then opens today's log for appending:
// 0 when a file is open, 1 when none could be (a placeholder empty or missing, a path too long,
// the directory or the file not made); the caller reports E_OPEN_LOG.
int log_open(const char* prefix);
// Writes one line: 0, or 1 when a change of date left no file open; 0 without writing when no log
// is open (the -L 0 case).
int log_write(const char* text);
// The date check with a name whose first two characters are the prefix: nothing when the open
// file is today's; else closes it, purges, and (when a log was open) continues in today's file.
void log_rotate(const char* name);
void log_close();
// The open log file or none, for trace lines written directly with their own format.
std::FILE* log_file();
// The same, for a writer about to start such a line: a count of repeated lines still owed is
// written first, so that it stands under the lines it counts rather than after unrelated ones,
// and the lines a repeat is looked for among start again after the direct line.
std::FILE* log_line_file();
// The current log's name and full path ("" when none is open).
const char* log_name();
const char* log_path();

// "HH:MM:SS", and the date as YYMMDD (6) or YY/MM/DD (8): one shared buffer, valid until the
// next call of either.
const char* log_time_text();
const char* log_date_text(int length);
// log_date_text and log_day_number are offered on their own as well; the historians reach them
// only through the log.
// Day number of a YYMMDD text for the purge: years 94 to 99 before 00 to 93, every year 365
// days, February always 29.
int log_day_number(const char* yymmdd);
