// Row and descriptor dumps of the request traces.
#include "core/protocol/request_traces.h"

#include <cstdio>
#include <cstring>

#include "core/base/task_options.h"
#include "lib/log_file.h"

namespace {

// Where a dump goes: the log at log level 3 or more, else standard output at console level 3 or
// more; null when neither.
std::FILE* dump_target() {
  const hist_settings& o = hist_options();
  if (o.log_level >= 3 && log_file()) return log_file();
  if (o.console_level >= 3) return stdout;
  return nullptr;
}

const char* type_name(uint16_t type) {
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
  switch (sql_class & 0xFF) {
    case SVDA_CLASS_CHARACTER: return "Character";
    case SVDA_CLASS_NUMBER: return "Number";
    case SVDA_CLASS_DATE: return "Date";
    default: return "Unknown";
  }
}

const char* direction_name(int16_t direction) {
  static const char* const names[] = {"Unknown", "Output", "Input", "Input/Output"};
  return names[direction & 3];
}

// One value; buffers are read byte-wise, never through a cast of the buffer.
void write_value(std::FILE* f, const SVDA* d, const svda_var& v, int32_t row) {
  if (!v.data || svda_ind_get(d, v, row) == -1) {
    std::fputs("NULL", f);
    return;
  }
  const uint8_t* p = v.data + static_cast<size_t>(row) * v.width;
  switch (v.type) {
    case SVDA_DIGITAL:
    case SVDA_ANALOG: {
      int16_t x = 0;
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
  const int32_t rows = d->rows < d->capacity ? d->rows : d->capacity;
  std::fprintf(f, "DATA ROWS = %d DATA COLUMNS = %d:", int(rows), int(d->count));
  for (int32_t r = 0; r < rows; ++r) {
    std::fprintf(f, "\nROW %d of %d: ", int(r + 1), int(rows));
    for (int32_t c = 0; c < d->count; ++c) {
      if (c > 0) std::fputs(", ", f);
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
      std::fprintf(f, "  %d: NAME %.*s (%s,%d) (%s,%d) %s\n", int(c), int(strnlen(v.name, SVDA_NAME_CAP)), v.name,
                   type_name(v.type), int(v.width), class_name(v.sql_class), int(v.sql_len),
                   direction_name(v.direction));
    }
  }
  std::fflush(f);
}
