// Helpers of the engine's database tests: a scratch database directory, sessions opened on it,
// tables made the way the catalogue lists them, and the outside readers of the files.
#pragma once

#include <string>
#include <vector>

#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/session_record.h"
#include "backends/xbase/engine_ring.h"
#include "tests/support/run_command.h"

// A fresh directory under the temporary directory, removed with its files at the end.
class DbDir {
 public:
  DbDir();
  ~DbDir();
  DbDir(const DbDir&) = delete;
  DbDir& operator=(const DbDir&) = delete;
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// python3-dbfread's view: "F name:type:length:decimals;..." then one line per record, "L " or "D "
// and the values joined by ";".
std::string dbfread_dump(const std::string& path);

// Whether the xBase library can make production index files in this build.
bool index_support();

xb_session* open_session(const std::string& dir);

struct index_def {
  std::string name;     // INAME
  std::string tag;      // IFILE
  std::string columns;  // INDX_COL
  std::string expression;
  bool unique = false;
};
// A user table as the catalogue lists it: its data file and ".mdx" (unless make_files is false)
// and its table and index rows (appended through the open context).
void make_user_table(xb_session* s, const std::string& name, const std::string& file,
                     const std::vector<XbaseFieldDef>& fields, const std::vector<index_def>& indexes,
                     bool make_files = true);
// A user table NAME in file FILE with a C column NAME and an N column VAL and, when indexed, one tag
// over NAME: the data file, its ".mdx" (unless make_files is false) and its catalogue rows (appended
// through the open context).
void make_table(xb_session* s, const std::string& name, const std::string& file, bool indexed,
                bool make_files = true);
// The catalogue field of the table row of NAME (trailing blanks cut), read straight from the file.
std::string catalogue_field(const std::string& dir, const std::string& table, const std::string& field);
// Sets a field of a table row while no context has the directory open.
void set_catalogue_field(const std::string& dir, const std::string& table, const std::string& field,
                         const std::string& value);

// Resets the engine's process-wide settings and slots between tests.
void reset_engine();
