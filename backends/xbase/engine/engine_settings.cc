// The dBASE engine's module-wide settings record.
#include "backends/xbase/engine/engine_settings.h"

engine_settings& engine_config() {
  static engine_settings settings;
  return settings;
}
