// The dBASE engine's module-wide settings record.
#include "backends/xbase/engine/engine_settings.h"

namespace {
engine_settings settings;
}  // namespace

engine_settings& engine_config() { return settings; }
