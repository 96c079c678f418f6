// The CREATE TABLE text of a schema in a layout that names its own type words and declares every
// column NULL, beside the master's text.
#include <gtest/gtest.h>

#include "core/backend/backend_layout.h"
#include "core/schema/schema_catalogue.h"
#include "core/schema/schema_tables.h"

namespace {

TEST(SchemaWords, TypeWordsSizesAndNullColumnsByLayout) {
  schema_entry schema;
  schema.name = "EV";
  schema.columns = {{1, "LOGTIME", "DATE", ""},  {4, "OPERNAME", "CHAR", "20"}, {7, "FLAG", "CHAR", ""},
                    {6, "EVNTYPE", "INTEGER", ""}, {5, "N", "SMALLINT", ""},     {3, "V", "FLOAT", ""}};
  const sv_layout master = sv_layout_current();
  sv_layout own = master;
  own.schema_char_word = "char";
  own.schema_integer_word = "int";
  own.schema_nullable_columns = true;
  const struct {
    const sv_layout* layout;
    const char* date;
    const char* text;
  } cases[] = {
      {&master, nullptr,
       "CREATE TABLE T (LOGTIME date, OPERNAME character (20), FLAG character, EVNTYPE integer, N smallint, "
       "V float)"},
      {&own, "datetime",
       "CREATE TABLE T (LOGTIME datetime NULL, OPERNAME char (20) NULL, FLAG char (1) NULL, EVNTYPE int NULL, "
       "N smallint NULL, V float NULL)"},
  };
  for (const auto& c : cases) {
    sv_layout_use(c.layout);
    EXPECT_EQ(create_table_text(schema, "T", c.date), c.text);
  }
  sv_layout_use(nullptr);
}

}  // namespace
