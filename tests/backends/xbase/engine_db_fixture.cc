// Helpers of the engine's database tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "backends/xbase/engine/engine_clock.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_options.h"
#include "backends/xbase/engine/engine_settings.h"
#include "backends/xbase/engine/engine_slots.h"
#include "core/backend/backend_kit.h"
#include "engine_db_fixture.h"

// mkdtemp replaces the six X's in place and returns null on failure, in which case the fixture
// uses /tmp itself.
DbDir::DbDir() {
  char tmpl[] = "/tmp/engine_db_XXXXXX";
  const char* made = mkdtemp(tmpl);
  dir_ = made ? made : "/tmp";
}

// The error_code overload of remove_all keeps a failure to delete from throwing out of the
// destructor.
DbDir::~DbDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Writes a Python script beside the file, runs it, and deletes it. The output has an "F " line of
// name:type:length:decimals per field, then an "L " line per live record and a "D " line per
// deleted record, with values joined by ';'. Stderr is merged, so a Python failure shows up in the
// returned text.
std::string dbfread_dump(const std::string& path) {
  const std::string script = path + ".py";
  std::ofstream(script) << "import sys, dbfread\n"
                           "t = dbfread.DBF(sys.argv[1], load=True, ignore_missing_memofile=True)\n"
                           "print('F ' + ';'.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count)"
                           " for f in t.fields))\n"
                           "for r in t.records: print('L ' + ';'.join(str(v) for v in r.values()))\n"
                           "for r in t.deleted: print('D ' + ';'.join(str(v) for v in r.values()))\n";
  std::string out = run_command("/usr/bin/python3 " + script + " '" + path + "' 2>&1");
  std::remove(script.c_str());
  return out;
}

// Probes once per process whether the library can build an index, by creating a one-column table
// and its index in a throwaway DbDir. The static `known` caches the answer: -1 unknown, 1 yes, 0
// no.
bool index_support() {
  static int known = -1;
  if (known < 0) {
    DbDir d;
    XbaseSettings settings;
    xbase_init(&settings);
    const int silenced = xbase_error_silence(1);
    XbaseData* data = xbase_create(&settings, d.path("probe.dbf").c_str(), {{"A", 'C', 4, 0}});
    known = data && xbase_index_create(data, d.path("probe.mdx").c_str(), {{"A", "A", "", 0, false}}) ? 1 : 0;
    // Errors were silenced and the code is zeroed, so a failed probe leaves no error for the tests
    // that follow.
    last_xbase_error_code = 0;
    xbase_error_silence(silenced);
    xbase_shutdown(&settings);
  }
  return known == 1;
}

// Returns null when sv_open fails; callers check it.
xb_session* open_session(const std::string& dir) {
  connect_params p;
  p.database = dir;
  p.client_name = "TESTCLNT";
  return static_cast<xb_session*>(sv_open(p));
}

// Appends one catalogue row for the table, with blank index fields, then one row per index. The
// record buffer is blanked only once, so the index rows keep TNAME and TFILE from the table row.
// On the table row UNIQFLAG is the open flag ("F" means closed); on an index row it marks
// uniqueness.
void make_user_table(xb_session* s, const std::string& name, const std::string& file,
                     const std::vector<XbaseFieldDef>& fields, const std::vector<index_def>& indexes,
                     bool make_files) {
  db_context* ctx = s->context;
  if (make_files) {
    XbaseData* d = xbase_create(engine_kit(), database_path(ctx, file).c_str(), fields);
    ASSERT_NE(d, nullptr);
    if (!indexes.empty()) {
      std::vector<XbaseTagDef> tags;
      for (const index_def& i : indexes) tags.push_back({i.tag, i.expression, "", i.unique ? E4UNIQUE : 0, false});
      ASSERT_NE(xbase_index_create(d, database_path(ctx, index_file_name(file)).c_str(), tags), nullptr);
    }
    xbase_close(d);
  }
  open_table* sys = open_system_table(ctx, false);
  ASSERT_NE(sys, nullptr);
  XbaseData* c = sys->data;
  auto set = [&](const char* f, const std::string& v) { xbase_assign(xbase_field(c, f), v); };
  xbase_blank(c);
  set("TNAME", name);
  set("TFILE", file);
  set("UNIQFLAG", "F");
  ASSERT_EQ(xbase_append(c), 0);
  for (const index_def& i : indexes) {
    set("INAME", i.name);
    set("IFILE", i.tag);
    set("INDX_COL", i.columns);
    set("INDX_EXP", i.expression);
    set("UNIQFLAG", i.unique ? "T" : "F");
    ASSERT_EQ(xbase_append(c), 0);
  }
  // Flushing lets readers that open sys_file.cdb separately, such as catalogue_field, see the new
  // rows.
  xbase_flush(c);
  xbase_unlock(c);
}

void make_table(xb_session* s, const std::string& name, const std::string& file, bool indexed,
                bool make_files) {
  std::vector<index_def> indexes;
  // Gives one non-unique index with tag T_NAME on NAME, which the tests look up by that tag.
  if (indexed) indexes.push_back({name + "_IX", "T_NAME", "NAME", "NAME"});
  make_user_table(s, name, file, {{"NAME", 'C', 10, 0}, {"VAL", 'N', 8, 2}}, indexes, make_files);
}

namespace {
XbaseData* open_catalogue(XbaseSettings* settings, const std::string& dir) {
  xbase_init(settings);
  // Only the catalogue's data file is opened, not its index.
  settings->auto_open_index = false;
  return xbase_open(settings, (dir + "/sys_file.cdb").c_str());
}

// Scans every record for the live row whose TNAME matches once its blank padding is trimmed and
// whose INAME starts with a blank, which marks the table's own row rather than an index row.
// Returns -1 when there is none.
long table_row(XbaseData* d, const std::string& table) {
  for (long r = 1; r <= xbase_record_count(d); ++r) {
    xbase_go(d, r);
    std::string tname = xbase_field_text(xbase_field(d, "TNAME"));
    std::string iname = xbase_field_text(xbase_field(d, "INAME"));
    while (!tname.empty() && tname.back() == ' ') tname.pop_back();
    if (tname == table && iname[0] == ' ' && !xbase_deleted(d)) return r;
  }
  return -1;
}
}  // namespace

std::string catalogue_field(const std::string& dir, const std::string& table, const std::string& field) {
  XbaseSettings settings;
  XbaseData* d = open_catalogue(&settings, dir);
  std::string text = "<none>";
  if (d && table_row(d, table) > 0) {
    text = xbase_field_text(xbase_field(d, field));
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  xbase_shutdown(&settings);
  return text;
}

// Rewrites one field of the table's row in place, for example to leave the open flag set as a
// crash would.
void set_catalogue_field(const std::string& dir, const std::string& table, const std::string& field,
                         const std::string& value) {
  XbaseSettings settings;
  XbaseData* d = open_catalogue(&settings, dir);
  ASSERT_NE(d, nullptr);
  long r = table_row(d, table);
  ASSERT_GT(r, 0);
  xbase_go(d, r);
  xbase_assign(xbase_field(d, field), value);
  ASSERT_EQ(xbase_write(d, r), 0);
  xbase_shutdown(&settings);
}

// Puts every piece of engine state the tests change back to its default: settings, write-through,
// file slots, the periodic close, the clock, and the error report.
void reset_engine() {
  engine_config() = engine_settings{};
  sv_set_write_through(0);
  file_slots_reset();
  engine_periodic_close(false);
  engine_clock_override({});
  sv_report_clear();
}
