// Translation of the Oracle statements OCI programs send into PostgreSQL's: placeholders :N and
// :name become $k, Oracle column types in DDL become PostgreSQL's, SYSDATE, USER and NVL their
// PostgreSQL forms, and an anonymous PL/SQL block that calls one procedure or function becomes a
// CALL or SELECT. Quoted texts, quoted names and comments are copied unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What a statement is, by its first word.
enum class oci_sql_kind { query, insert, update, del, ddl, block, commit, rollback, other };

// A PL/SQL block "begin [:R :=] name[(args)]; end;" taken apart.
struct oci_sql_call {
  std::string name;                 // as written (may hold owner.name)
  std::string result;               // placeholder name of ":R :=", without ':'; empty when none
  std::vector<std::string> args;    // each argument's text, as written
  std::vector<std::string> arg_sql; // each argument translated (placeholders as $k)
};

struct oci_sql_translation {
  oci_sql_kind kind = oci_sql_kind::other;
  std::string text;                 // the PostgreSQL text (for a block: the argument list only,
                                    // completed by oci_sql_call_text)
  std::vector<std::string> names;   // placeholder names in $k order (names[0] is $1), without ':'
  // Offsets: text position out_pos[i] onward came from source position src_pos[i] onward.
  std::vector<std::size_t> out_pos, src_pos;
  bool for_update = false;          // a SELECT ... FOR UPDATE (it needs a transaction)
  oci_sql_call call;                // kind block only
  std::string error;                // not empty: the text is no statement the layer can send
};

oci_sql_translation oci_sql_translate(std::string_view oracle);

// The source offset (0-based) of a 1-based character position of the translated text.
std::size_t oci_sql_source_offset(const oci_sql_translation& t, std::size_t position);

// The text of a translated call: "CALL name(a, b)" or "SELECT name(a, b)" (t.text is "name(a, b)"
// with the placeholders numbered as in t.names).
std::string oci_sql_call_text(const oci_sql_translation& t, bool procedure);

// The placeholders of one argument text (without ':'), e.g. {"V1"} for ":V1".
std::vector<std::string> oci_sql_placeholders(std::string_view text);
