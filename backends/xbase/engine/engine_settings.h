// The dBASE engine's module-wide settings, set from an alias's back-end options before the first
// session opens.
#pragma once

struct engine_settings {
  int file_budget = 40;             // -F: file slots and files open tables may hold (40..200)
  bool write_through = false;       // -M: flush every change and commit every file write
  bool dbf_extension = false;       // -dbase: new user data files end ".dbf" instead of ".cdb"
  bool refuse_unclean_tables = false;  // -C: refuse a table whose catalogue row still says open
  int parser_message_level = 0;     // -V: below 0 the SQL parser composes no error text
};

engine_settings& engine_config();
