// The class words of a describe reply for the SQL client tasks.
#include "core/handlers/describe_attributes.h"

#include "core/backend/svda.h"

void adjust_describe_attributes(SVDA* descriptor) {
  if (!descriptor) return;
  for (int32_t i = 0; i < descriptor->count; ++i) {
    svda_var& v = descriptor->var[i];
    v.nullable = v.nullable ? 1 : 0;
    v.direction = static_cast<int16_t>(v.direction + 16 * v.nullable);
    v.sql_class = static_cast<int16_t>(v.sql_class + 256 * v.direction);
  }
}
