// The request traces: request lines, wrapped statement texts, row and descriptor dumps.
#include "core/protocol/request_traces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/task_options.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"

namespace {

// Where a dump goes: the log at log level 3 or more, else standard output at console level 3 or
// more; null when neither.
std::FILE* dump_target() {
  const hist_settings& o = hist_options();
  if (o.log_level >= 3 && log_file()) return log_line_file();
  if (o.console_level >= 3) return stdout;
  return nullptr;
}

const char* type_name(uint16_t type) {
  // Any type not listed prints as "Unknown".
  switch (type) {
    case SVDA_DIGITAL: return "Digital";
    case SVDA_ANALOG: return "Analog";
    case SVDA_FLOAT: return "Float";
    case SVDA_MESSAGE: return "Message";
    case SVDA_LONG_ANALOG: return "Long Analog";
    default: return "Unknown";
  }
}

const char* class_name(int16_t sql_class) {
  // Only the low byte of the class is compared.
  switch (sql_class & 0xFF) {
    case SVDA_CLASS_CHARACTER: return "Character";
    case SVDA_CLASS_NUMBER: return "Number";
    case SVDA_CLASS_DATE: return "Date";
    default: return "Unknown";
  }
}

const char* direction_name(int16_t direction) {
  static const char* const names[] = {"Unknown", "Output", "Input", "Input/Output"};
  // Masking with 3 keeps any value inside the four-entry table; 5, for example, prints "Output".
  return names[direction & 3];
}

// One value; buffers are read byte-wise, never through a cast of the buffer.
void write_value(std::FILE* f, const SVDA* d, const svda_var& v, int32_t row) {
  // NULL is printed both for a column with no data buffer and for an indicator of -1.
  if (!v.data || svda_ind_get(d, v, row) == -1) {
    std::fputs("NULL", f);
    return;
  }
  const uint8_t* p = svda_value_at(v, row);
  switch (v.type) {
    case SVDA_DIGITAL:
    case SVDA_ANALOG: {
      int16_t x = 0;
      // A buffer narrower than the type is not read, and it prints as 0.
      if (v.width >= sizeof x) std::memcpy(&x, p, sizeof x);
      std::fprintf(f, "%d", int(x));
      break;
    }
    case SVDA_FLOAT: {
      double x = 0;
      if (v.width >= sizeof x) std::memcpy(&x, p, sizeof x);
      std::fprintf(f, "%lf", x);
      break;
    }
    case SVDA_LONG_ANALOG: {
      int32_t x = 0;
      if (v.width >= sizeof x) std::memcpy(&x, p, sizeof x);
      std::fprintf(f, "%ld", long(x));
      break;
    }
    default: {
      // Message and unknown types print as quoted text, stopping at a NUL or at the width,
      // whichever comes first.
      const size_t n = v.width ? strnlen(reinterpret_cast<const char*>(p), v.width) : 0;
      std::fprintf(f, "'%.*s'", int(n), reinterpret_cast<const char*>(p));
    }
  }
}

}  // namespace

bool trace_dumps_on() {
  const hist_settings& o = hist_options();
  return o.log_level >= 3 || o.console_level >= 3;
}

void trace_rows(const SVDA* d) {
  std::FILE* f = dump_target();
  if (!f || !d) return;
  // Rows are capped at capacity so the dump never reads past the buffers.
  const int32_t rows = d->rows < d->capacity ? d->rows : d->capacity;
  std::fprintf(f, "DATA ROWS = %d DATA COLUMNS = %d:", int(rows), int(d->count));
  for (int32_t r = 0; r < rows; ++r) {
    std::fprintf(f, "\nROW %d of %d: ", int(r + 1), int(rows));
    for (int32_t c = 0; c < d->count; ++c) {
      if (c > 0) std::fputs(", ", f);
      // A line break comes before columns 6, 11, 16 and so on.
      if (c > 0 && c % 5 == 0) std::fputs("\n  ", f);
      std::fprintf(f, "%d = ", int(c + 1));
      write_value(f, d, d->var[c], r);
    }
  }
  std::fputc('\n', f);
  std::fflush(f);
}

void trace_descriptor(const char* name, const SVDA* d, int32_t capacity) {
  std::FILE* f = dump_target();
  if (!f) return;
  if (!d) {
    std::fprintf(f, "SVDA: %s IS NULL\n", name);
  } else {
    std::fprintf(f, "SVDA: %s VARCOUNT %d, MAXROWS %d\n", name, int(d->count),
                 int(capacity == -1 ? d->capacity : capacity));
    for (int32_t c = 0; c < d->count; ++c) {
      const svda_var& v = d->var[c];
      // The name is bounded by SVDA_NAME_CAP because the buffer may not hold a NUL.
      std::fprintf(f, "  %d: NAME %.*s (%s,%d) (%s,%d) %s\n", int(c), int(strnlen(v.name, SVDA_NAME_CAP)), v.name,
                   type_name(v.type), int(v.width), class_name(v.sql_class), int(v.sql_len),
                   direction_name(v.direction));
    }
  }
  std::fflush(f);
}

void log_sql_wrapped(std::FILE* file, const char* text, size_t first) {
  size_t n = std::strlen(text);
  // With first 45 and a 200-character text, 45 characters go on the current line, then lines start
  // at offsets 45 and 123. A text exactly first characters long prints the same as the one-line
  // case.
  if (n < first) {
    std::fprintf(file, "%s;\n", text);
  } else {
    std::fwrite(text, 1, first, file);
    for (size_t at = first; at < n; at += 78) std::fprintf(file, "\n%.78s", text + at);
    std::fputs(";\n", file);
  }
  std::fflush(file);
}

void trace_request(int level, int code, int slot, int new_slot, const char* client, const char* text1,
                   const char* text2) {
  const hist_settings& o = hist_options();
  const char* name = hs_function_short_name(code);
  bool to_log = log_file() && o.log_level >= level;
  bool to_out = o.console_level >= level;
  if (!to_log && !to_out) return;
  if (to_log) log_line_file();  // a count of repeated lines still owed goes before this line
  // For EXEC and FTCH, text1 is read as a row count by atoi, and null gives 0. The FTCH line is
  // left without its newline.
  if (code == FNC_HS_EXEC || code == FNC_HS_FTCH) {
    // The fetch handler completes its line with the number of rows found.
    const char* end = code == FNC_HS_EXEC ? "\n" : "";
    int rows = text1 ? std::atoi(text1) : 0;
    // After the log_line_file call above, log_file() is written to directly.
    if (to_log) std::fprintf(log_file(), "%s %s(ID=%d,%d) (%.10s) ROWS %d%s", log_time_text(), name, slot, new_slot, client, rows, end);
    if (to_out) std::printf("%s(ID=%d,%d) (%.10s) ROWS %d%s", name, slot, new_slot, client, rows, end);
  } else if (text1 && text2) {
    if (to_log) std::fprintf(log_file(), "%s %s(ID=%d,%d) (%.10s) %s %s\n", log_time_text(), name, slot, new_slot, client, text1, text2);
    if (to_out) std::printf("%s(ID=%d,%d) (%.10s) %s %s\n", name, slot, new_slot, client, text1, text2);
  } else if (text1) {
    if (to_log) {
      std::fprintf(log_file(), "%s %s(ID=%d,%d) (%.10s) ", log_time_text(), name, slot, new_slot, client);
      // The log gets the whole text wrapped after 45 characters, while the console shows at most
      // 50 characters.
      log_sql_wrapped(log_file(), text1, 45);
    }
    if (to_out) std::printf("%s(ID=%d,%d) (%.10s) %.50s\n", name, slot, new_slot, client, text1);
  } else {
    if (to_log) std::fprintf(log_file(), "%s %s(ID=%d,%d) (%.10s)\n", log_time_text(), name, slot, new_slot, client);
    if (to_out) std::printf("%s(ID=%d,%d) (%.10s)\n", name, slot, new_slot, client);
  }
  if (to_log) std::fflush(log_file());
  if (to_out) std::fflush(stdout);
}

void trace_open_request(int level, int new_slot, const char* client, const char* alias, const char* session,
                        vk_ref historian_mailbox, vk_ref client_mailbox) {
  char line[512];
  const vk_ref h = historian_mailbox, c = client_mailbox;
  // The line is formatted once, so log and console get the same text; snprintf cuts anything past
  // 511 characters. The slot is -1 because no handle exists yet.
  std::snprintf(line, sizeof line, "%s(ID=%d,%d) (%.10s) %s %s HISTMBX %d:%d CLIENTMBX %d:%d\n", "OPEN", -1, new_slot,
                client, alias, session, int16_t(h.type), int16_t(h.index), int16_t(c.type), int16_t(c.index));
  const hist_settings& o = hist_options();
  if (log_file() && o.log_level >= level) {
    std::FILE* log = log_line_file();
    std::fprintf(log, "%s %s", log_time_text(), line);
    std::fflush(log);
  }
  if (o.console_level >= level) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
}
