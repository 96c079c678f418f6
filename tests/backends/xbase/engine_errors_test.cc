// The engine's error table and status mapping: each code's status and text, built-in and
// translated through a fixture "rudav45" catalogue; the take-over of a library failure and the
// duplicate-key detail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_options.h"
#include "backends/xbase/engine/engine_texts.h"
#include "backends/xbase/sql/sql_messages.h"
#include "core/backend/backend_kit.h"
#include "lib/msgcat.h"
#include "platform/xbase/xbase.h"

namespace {

namespace fs = std::filesystem;

// A catalogue directory holding msg/en/rudav45.txt with the given lines; the global catalogue and
// the engine's tables start over with it, and go back to the built-in texts afterwards.
class CatalogueFixture {
 public:
  explicit CatalogueFixture(const std::string& lines) {
    dir_ = fs::temp_directory_path() / ("engine_errors_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "msg" / "en");
    std::ofstream(dir_ / "msg" / "en" / "rudav45.txt") << lines;
    msgcat_set_dir(dir_.c_str());
    restart();
  }
  ~CatalogueFixture() {
    msgcat_set_dir("");
    restart();
    fs::remove_all(dir_);
  }

 private:
  static void restart() {
    msgcat_free(msgcat_current());
    engine_text_table_reset(engine_error_table());
    engine_text_table_reset(sql_message_table());
  }
  fs::path dir_;
};

struct error_case {
  int32_t code;
  int status;
  const char* text;
};

TEST(EngineErrors, BuiltInTextsAndStatuses) {
  const error_case cases[] = {
      {100, 8, "No rows found or end of result table."},
      {-1100, 17, "Memory allocation failure."},
      {-1101, 17, "Error in evaluating where clause."},
      {-1103, 17, "Invalid arguments passed to function."},
      {-1205, 17, "Database directory does not exist."},
      {-1207, 22, "Table does not exist."},
      {-1208, 20, "Table exists."},
      {-1223, 17, "An invalid DATE expression has been detected."},
      {-1227, 17, "Table improperly closed.  Verify table before proceeding."},
      {-340, 19, nullptr},
  };
  for (const error_case& c : cases) {
    sv_report_clear();
    xb_set_last_text("left over");
    const std::string text = engine_error_message(c.code);
    EXPECT_EQ(text, c.text ? c.text : "left over") << c.code;
    EXPECT_EQ(sv_report().status, c.status) << c.code;
    EXPECT_EQ(sv_status(c.code), c.status) << c.code;
  }
  // Codes without a row leave the text; parser codes keep the parser's text.
  for (int32_t code : {-1228, -1229, -1500, -1530}) {
    xb_set_last_text("kept");
    EXPECT_EQ(engine_error_message(code), "kept") << code;
    EXPECT_EQ(sv_report().status, code == -1501 ? 16 : 17);
  }
  EXPECT_EQ(sv_status(-1501), 16);
  EXPECT_EQ(engine_error_message(0), "");
  EXPECT_FALSE(engine_status_logged(8));
  EXPECT_TRUE(engine_status_logged(16));
  EXPECT_TRUE(engine_status_logged(28));
  EXPECT_FALSE(engine_status_logged(29));
}

// The engine's code names stand for the codes of the table's rows with the same key: a name
// bound to the wrong value would report another failure's text.
TEST(EngineErrors, CodeNamesMatchTheTableKeys) {
  struct named_code {
    int32_t code;
    const char* key;
  };
  const named_code cases[] = {
      {XB_NOTFOUND, "SQLWRN_NOTFOUND"},       {XB_ERR_MEMORY, "SQLERR_MEMORY"},
      {XB_ERR_EVAL, "SQLERR_EVAL"},           {XB_ERR_EXPR2BIG, "SQLERR_EXPR2BIG"},
      {XB_ERR_INVARGS, "SQLERR_INVARGS"},     {XB_ERR_NODBOPEN, "SQLERR_NODBOPEN"},
      {XB_ERR_NODBPERM, "SQLERR_NODBPERM"},   {XB_ERR_NODBFILE, "SQLERR_NODBFILE"},
      {XB_ERR_NOIDXFILE, "SQLERR_NOIDXFILE"}, {XB_ERR_NODBDIR, "SQLERR_NODBDIR"},
      {XB_ERR_DIRPERM, "SQLERR_DIRPERM"},     {XB_ERR_TBLNOTFOUND, "SQLERR_TBLNOTFOUND"},
      {XB_ERR_TBLEXISTS, "SQLERR_TBLEXISTS"}, {XB_ERR_IDXEXISTS, "SQLERR_IDXEXISTS"},
      {XB_ERR_IDXNOTFOUND, "SQLERR_IDXNOTFOUND"}, {XB_ERR_ORDERCOL, "SQLERR_ORDERCOL"},
      {XB_ERR_ORDERIDX, "SQLERR_ORDERIDX"},   {XB_ERR_ORDERSRT, "SQLERR_ORDERSRT"},
      {XB_ERR_ORDER, "SQLERR_ORDER"},         {XB_ERR_WHERECOL, "SQLERR_WHERECOL"},
      {XB_ERR_COLUMN, "SQLERR_COLUMN"},       {XB_ERR_INVFUNCTION, "SQLERR_INVFUNCTION"},
      {XB_ERR_INVSTMTTYPE, "SQLERR_INVSTMTTYPE"}, {XB_ERR_INVDATATYPE, "SQLERR_INVDATATYPE"},
      {XB_ERR_UNIQFILE, "SQLERR_UNIQFILE"},   {XB_ERR_IDXFILES, "SQLERR_IDXFILES"},
      {XB_ERR_IDXEXPR, "SQLERR_IDXEXPR"},     {XB_ERR_INVDATE, "SQLERR_INVDATE"},
      {XB_ERR_SVEXEC, "SQLERR_SVEXEC"},       {XB_ERR_OPNCURSOR, "SQLERR_OPNCURSOR"},
      {XB_ERR_SVPACK, "SQLERR_SVPACK"},       {XB_ERR_CORRDBF, "SQLERR_CORRDBF"},
      {XB_ERR_DBINUSE, "SQLERR_DBINUSE"},
  };
  for (const named_code& c : cases) {
    const engine_text_row* row = engine_text_find(engine_error_table(), c.code);
    ASSERT_NE(row, nullptr) << c.key;
    EXPECT_STREQ(row->key, c.key) << c.code;
  }
}

// Clearing the report clears the engine's own error state too: the library code taken over and
// a failure's own text, so that the next failure of that code reads the table's text.
TEST(EngineErrors, ReportClearEmptiesTheEngineState) {
  xb_errors.sv_kit_code = -340;
  xb_fail_with_text(XB_ERR_COLUMN, "own text");
  sv_report_clear();
  EXPECT_EQ(xb_errors.sv_kit_code, 0);
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_EQ(sv_last_text(), "");
  EXPECT_EQ(engine_error_message(XB_ERR_COLUMN), "A column name in the SQL statement does not exist in the table.");
}

// The library keeps its reports as data; the engine words them from its catalogue.
TEST(EngineErrors, LibraryReportIsWordedFromTheEngineCatalogue) {
  msgcat_set_dir(VQ_SOURCE_DIR);
  msgcat_free(msgcat_current());
  const std::string long_piece(300, 'x');
  xbase_error(nullptr, E4UNIQUE, {"first", long_piece, "never"});
  EXPECT_EQ(xb_kit_text(), "xBase library error -340: Duplicate key in a unique index first");
  // A severe report keeps every piece, up to 255 characters.
  xbase_severe_error(E4UNIQUE, {"first", long_piece});
  EXPECT_EQ(xb_kit_text().size(), 255u);
  // A code without a key: only the pieces.
  xbase_error(nullptr, -7, {"odd"});
  EXPECT_EQ(xb_kit_text(), " odd");
  xbase_error_code_swap(nullptr, 0);
  msgcat_free(msgcat_current());
  msgcat_set_dir("");
}

// Once the engine has started the library, every report of it, -340 duplicates included, reaches
// standard error in the engine's words; a severe one after the severe-error text.
TEST(EngineErrors, LibraryReportsReachStandardError) {
  msgcat_set_dir(VQ_SOURCE_DIR);
  msgcat_free(msgcat_current());
  sv_kit_init(1);
  struct report_case {
    bool severe;
    int code;
    const char* expected;
  };
  const report_case cases[] = {
      {false, E4UNIQUE, "xBase library error -340: Duplicate key in a unique index KEY\n"},
      {false, -60, "xBase library error -60: "},
      {true, E4UNIQUE, "Severe xBase library error: xBase library error -340: Duplicate key in a unique index KEY\n"},
  };
  for (const report_case& c : cases) {
    testing::internal::CaptureStderr();
    if (c.severe) xbase_severe_error(c.code, {"KEY"});
    else xbase_error(nullptr, c.code, {"KEY"});
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.rfind(c.expected, 0), 0u) << printed;
    xbase_error_code_swap(nullptr, 0);
  }
  sv_kit_init(-1);
  xbase_set_report_printer(nullptr);
  msgcat_free(msgcat_current());
  msgcat_set_dir("");
}

TEST(EngineErrors, LibraryFailureIsTakenOverWithItsCodeAndText) {
  sv_report_clear();
  last_xbase_error_code = -340;
  last_xbase_error_report = {-340, false, {"KEY"}};
  sv_latch_kit_error();
  EXPECT_EQ(sv_last_error, -1200);
  EXPECT_EQ(xb_errors.sv_kit_code, -340);
  EXPECT_EQ(last_xbase_error_code, 0);
  const std::string text = engine_error_message(sv_last_error);
  EXPECT_NE(text.find("-340"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), " KEY");
  EXPECT_EQ(sv_report().status, 19);
  EXPECT_EQ(sv_last_error, -340);  // the reply carries the library's own code

  last_xbase_error_code = -60;
  sv_latch_kit_error();
  EXPECT_EQ(sv_status(sv_last_error), 17);
  EXPECT_EQ(sv_last_error, -60);
}

TEST(EngineErrors, TextsAreBounded) {
  xb_set_last_text(std::string(1000, 'x'));
  EXPECT_EQ(sv_last_text().size(), sv_last_text_max);
  sv_report_clear();
  EXPECT_EQ(sv_last_text(), "");
}

TEST(EngineErrors, DuplicateDetail) {
  EXPECT_EQ(duplicate_detail_text({}), "");
  const std::vector<duplicate_key_tag> tags = {
      {{"A", "ab   "}, {"B", "12"}},
      {{"C", "x"}},
  };
  EXPECT_EQ(duplicate_detail_text(tags), "Duplicated Data: A='ab   ' B='12' \n\tOR : C='x' ");
}

TEST(EngineErrors, TranslatedThroughTheCatalogue) {
  CatalogueFixture catalogue(
      "E4OPEN Datei kann nicht geoeffnet werden\n"
      "SQLWRN_NOTFOUND Keine Zeilen gefunden.\n"
      "SQLERR_TBLNOTFOUND Tabelle fehlt.\n"
      "SQLERR_MEMORY Kein Speicher.\n"
      "SQLERR_EXPFROM \"FROM erwartet, gefunden: %s.\"\n"
      "SQLERR_EXPCOMMA Komma erwartet %d %s\n");
  EXPECT_EQ(engine_error_message(100), "Keine Zeilen gefunden.");
  EXPECT_EQ(engine_error_message(-1207), "Tabelle fehlt.");
  // A key the catalogue lacks keeps its English text.
  EXPECT_EQ(engine_error_message(-1208), "Table exists.");
  sql_format_error(-1514, "B");
  EXPECT_EQ(sv_last_text(), "FROM erwartet, gefunden: B.");
  // A catalogue text whose conversions do not fit one word never reaches a formatter unchecked.
  sql_format_error(-1506, "X");
  EXPECT_EQ(sv_last_text().find("Komma erwartet %d %s"), 0u);
}

TEST(EngineErrors, CatalogueWithoutTheMarkKeyStaysEnglish) {
  CatalogueFixture catalogue(
      "E4OPEN Datei kann nicht geoeffnet werden\n"
      "SQLERR_TBLNOTFOUND Tabelle fehlt.\n"
      "SQLERR_EXPFROM FROM erwartet: %s\n");
  EXPECT_EQ(engine_error_message(-1207), "Table does not exist.");
  sql_format_error(-1514, "B");
  EXPECT_EQ(sv_last_text(), "Expecting reserved word FROM found : B.");
}

}  // namespace
