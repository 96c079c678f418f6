// The setup of the OCI layer on a PostgreSQL database: the layer's schema (DUAL, to_date), the
// dictionary views in schema sys over the catalogue, and Oracle users (a login role with its
// schema of the same name). Run as a role that may create roles and schemas.
//   vq_oci_setup [--conninfo C] install
//   vq_oci_setup [--conninfo C] create-user NAME     (password: the first line of standard input)
//   vq_oci_setup [--conninfo C] drop-user NAME       (drops the role and its schema's objects)
// The connection string defaults to VQ_OCI_ADMIN. The password reaches the server as a scram hash.
#include <libpq-fe.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/tool_usage.h"

namespace {


// Every statement either creates only if absent or replaces, so the text can run over an existing
// layer. The views hide the system, toast and layer schemas, list only tables the caller may
// select, and upper-case names. Typmods are decoded the PostgreSQL way: varchar(30) stores 34,
// giving data_length 30; numeric(10,2) stores ((10<<16)|2)+4, giving precision 10 and scale 2. The
// user_ views filter the all_ views by the upper-cased current_user.
const char* install_sql = R"sql(
create schema if not exists vq_oci;
create schema if not exists sys;
grant usage on schema vq_oci, sys to public;
create or replace view vq_oci.dual as select 'X'::varchar(1) as dummy;
create or replace function vq_oci.to_date(t text, f text) returns timestamp(0)
  language sql stable strict as $$ select to_timestamp(t, f)::timestamp(0) $$;
create or replace function vq_oci.to_date(t text) returns timestamp(0)
  language sql stable strict as $$ select to_timestamp(t, 'DD-MON-YY')::timestamp(0) $$;
create or replace view sys.all_users as
  select upper(rolname)::varchar(128) as username, oid::int8::numeric as user_id
  from pg_roles where rolcanlogin;
create or replace view sys.all_tables as
  select upper(n.nspname)::varchar(128) as owner, upper(c.relname)::varchar(128) as table_name
  from pg_class c join pg_namespace n on n.oid = c.relnamespace
  where c.relkind in ('r', 'p') and n.nspname not in ('pg_catalog', 'information_schema', 'sys', 'vq_oci')
    and n.nspname not like 'pg_toast%' and has_table_privilege(c.oid, 'SELECT');
create or replace view sys.all_tab_columns as
  select upper(n.nspname)::varchar(128) as owner, upper(c.relname)::varchar(128) as table_name,
    upper(a.attname)::varchar(128) as column_name,
    (case t.typname when 'numeric' then 'NUMBER' when 'int2' then 'NUMBER' when 'int4' then 'NUMBER'
       when 'int8' then 'NUMBER' when 'float4' then 'FLOAT' when 'float8' then 'FLOAT'
       when 'varchar' then 'VARCHAR2' when 'text' then 'VARCHAR2' when 'bpchar' then 'CHAR'
       when 'timestamp' then 'DATE' when 'date' then 'DATE' else upper(t.typname) end)::varchar(128) as data_type,
    (case when t.typname in ('varchar', 'bpchar') and a.atttypmod >= 4 then a.atttypmod - 4
       when t.typname in ('timestamp', 'date') then 7 when t.typname = 'text' then 4000 else 22 end)::numeric as data_length,
    (case when t.typname = 'numeric' and a.atttypmod >= 4 then ((a.atttypmod - 4) >> 16) & 65535 end)::numeric as data_precision,
    (case when t.typname = 'numeric' and a.atttypmod >= 4 then (a.atttypmod - 4) & 65535 end)::numeric as data_scale,
    (case when a.attnotnull then 'N' else 'Y' end)::varchar(1) as nullable,
    a.attnum::numeric as column_id
  from pg_attribute a join pg_class c on c.oid = a.attrelid join pg_namespace n on n.oid = c.relnamespace
    join pg_type t on t.oid = a.atttypid
  where a.attnum > 0 and not a.attisdropped and c.relkind in ('r', 'p', 'v')
    and n.nspname not in ('pg_catalog', 'information_schema', 'sys', 'vq_oci')
    and n.nspname not like 'pg_toast%' and has_table_privilege(c.oid, 'SELECT');
create or replace view sys.all_indexes as
  select upper(n.nspname)::varchar(128) as owner, upper(ic.relname)::varchar(128) as index_name,
    'NORMAL'::varchar(27) as index_type,
    upper(tn.nspname)::varchar(128) as table_owner, upper(t.relname)::varchar(128) as table_name,
    'TABLE'::varchar(11) as table_type,
    (case when i.indisunique then 'UNIQUE' else 'NONUNIQUE' end)::varchar(9) as uniqueness
  from pg_index i join pg_class ic on ic.oid = i.indexrelid join pg_class t on t.oid = i.indrelid
    join pg_namespace n on n.oid = ic.relnamespace join pg_namespace tn on tn.oid = t.relnamespace
  where tn.nspname not in ('pg_catalog', 'information_schema', 'sys', 'vq_oci')
    and tn.nspname not like 'pg_toast%' and has_table_privilege(t.oid, 'SELECT');
create or replace view sys.all_ind_columns as
  select upper(n.nspname)::varchar(128) as index_owner, upper(ic.relname)::varchar(128) as index_name,
    upper(tn.nspname)::varchar(128) as table_owner, upper(t.relname)::varchar(128) as table_name,
    upper(a.attname)::varchar(4000) as column_name, k.ord::numeric as column_position,
    'ASC'::varchar(4) as descend
  from pg_index i join pg_class ic on ic.oid = i.indexrelid join pg_class t on t.oid = i.indrelid
    join pg_namespace n on n.oid = ic.relnamespace join pg_namespace tn on tn.oid = t.relnamespace
    cross join lateral unnest(i.indkey::int2[]) with ordinality as k(attnum, ord)
    join pg_attribute a on a.attrelid = t.oid and a.attnum = k.attnum
  where tn.nspname not in ('pg_catalog', 'information_schema', 'sys', 'vq_oci')
    and tn.nspname not like 'pg_toast%' and has_table_privilege(t.oid, 'SELECT');
create or replace view sys.all_objects as
  select upper(n.nspname)::varchar(128) as owner, upper(c.relname)::varchar(128) as object_name,
    (case c.relkind when 'r' then 'TABLE' when 'p' then 'TABLE' when 'v' then 'VIEW' when 'i' then 'INDEX'
       when 'S' then 'SEQUENCE' else 'OTHER' end)::varchar(23) as object_type
  from pg_class c join pg_namespace n on n.oid = c.relnamespace
  where n.nspname not in ('pg_catalog', 'information_schema', 'sys', 'vq_oci') and n.nspname not like 'pg_toast%'
  union all
  select upper(n.nspname)::varchar(128), upper(p.proname)::varchar(128),
    (case p.prokind when 'p' then 'PROCEDURE' else 'FUNCTION' end)::varchar(23)
  from pg_proc p join pg_namespace n on n.oid = p.pronamespace
  where n.nspname not in ('pg_catalog', 'information_schema', 'sys', 'vq_oci');
create or replace view sys.user_tables as select table_name from sys.all_tables where owner = upper(current_user);
create or replace view sys.user_tab_columns as
  select table_name, column_name, data_type, data_length, data_precision, data_scale, nullable, column_id
  from sys.all_tab_columns where owner = upper(current_user);
create or replace view sys.user_indexes as
  select index_name, index_type, table_owner, table_name, table_type, uniqueness
  from sys.all_indexes where owner = upper(current_user);
create or replace view sys.user_ind_columns as
  select index_name, table_name, column_name, column_position, descend
  from sys.all_ind_columns where index_owner = upper(current_user);
create or replace view sys.user_objects as
  select object_name, object_type from sys.all_objects where owner = upper(current_user);
grant select on all tables in schema sys, vq_oci to public;
)sql";

// PQexec returns the status of the last statement of a multi-statement string, which may be a
// command or a query, so both count as success. PQerrorMessage already ends in a newline. The
// result is cleared on every path.
bool run(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "vq_oci_setup: %s", PQerrorMessage(c));
  PQclear(r);
  return ok;
}

// Oracle's rule for a user name; the role and schema are its lower case.
bool user_name(std::string& name) {
  // Accepts 1 to 30 characters, a letter first, then letters, digits, _, $ or #, and lower-cases
  // name in place as it checks: "Scott_1" becomes "scott_1", while "1abc" and "a-b" fail.
  if (name.empty() || name.size() > 30 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '$' && ch != '#') return false;
    ch = char(std::tolower(static_cast<unsigned char>(ch)));
  }
  return true;
}

// Quotes s as an identifier. Names from user_name are already lower case, so the quoted form names
// the same role an unquoted one would. A failed escape yields an empty string.
std::string ident(PGconn* c, const std::string& s) {
  char* q = PQescapeIdentifier(c, s.c_str(), s.size());
  std::string r = q ? q : "";
  PQfreemem(q);
  return r;
}

// Quotes s as a string literal; a failed escape yields an empty string.
std::string literal(PGconn* c, const std::string& s) {
  char* q = PQescapeLiteral(c, s.c_str(), s.size());
  std::string r = q ? q : "";
  PQfreemem(q);
  return r;
}

int create_user(PGconn* c, std::string name) {
  if (!user_name(name)) {
    std::fprintf(stderr, "vq_oci_setup: %s is no user name\n", name.c_str());
    return 2;
  }
  std::string password;
  // Only the first line is read, without its newline; an empty line or end of input means no
  // password.
  std::getline(std::cin, password);
  if (password.empty()) {
    std::fprintf(stderr, "vq_oci_setup: no password on standard input\n");
    return 2;
  }
  // The hash is made by libpq on this side, so the clear password is not sent, and the local copy
  // is overwritten right after.
  char* hash = PQencryptPasswordConn(c, password.c_str(), name.c_str(), "scram-sha-256");
  for (char& ch : password) ch = 0;
  if (!hash) {
    std::fprintf(stderr, "vq_oci_setup: %s", PQerrorMessage(c));
    return 1;
  }
  std::string h = literal(c, hash);
  PQfreemem(hash);
  std::string role = ident(c, name);
  // The do block creates the role only when absent, but the alter always runs, so calling
  // create-user again on an existing user resets its password. The schema is owned by the role.
  // All three statements go in one PQexec, which libpq runs as a single transaction.
  std::string sql = "do $$ begin if not exists (select 1 from pg_roles where rolname = " + literal(c, name) +
                    ") then create role " + role + " login; end if; end $$;"
                    "alter role " + role + " login password " + h + ";" +
                    "create schema if not exists " + role + " authorization " + role + ";";
  return run(c, sql) ? 0 : 1;
}

// The layer's objects carry the version of the text that made them, so that a second install (every
// test process runs one) changes nothing: replacing views that other sessions are reading can
// deadlock with them.
std::string install_version() {
  // A 64-bit FNV-1a hash over every byte of install_sql, printed as 16 hex digits plus the
  // terminator that buf[17] holds. Any edit to the SQL text changes it and so forces a reinstall.
  // The layer_version function appended in install_layer is not part of the hashed text.
  uint64_t h = 14695981039346656037ull;
  for (const char* p = install_sql; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

int install_layer(PGconn* c) {
  const std::string version = install_version();
  // On a database without the layer this query fails, which leaves current false and leads to a
  // full install.
  PGresult* r = PQexec(c, "select vq_oci.layer_version()");
  bool current = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && version == PQgetvalue(r, 0, 0);
  PQclear(r);
  if (current) return 0;
  // layer_version is defined after all other statements in the same PQexec, so it reports the new
  // version only if the whole text succeeded. A failure rolls the transaction back and the next
  // run tries again.
  std::string sql = std::string(install_sql) +
                    "create or replace function vq_oci.layer_version() returns text language sql immutable as "
                    "$$ select " + literal(c, version) + "::text $$;";
  return run(c, sql) ? 0 : 1;
}

int drop_user(PGconn* c, std::string name) {
  // A bad name gives exit code 2 with no message, unlike create-user.
  if (!user_name(name)) return 2;
  std::string role = ident(c, name);
  // drop owned by with cascade removes the objects the role owns, its schema among them, and
  // revokes its grants, which drop role needs first. A name with no role does nothing and
  // succeeds.
  std::string sql = "do $$ begin if exists (select 1 from pg_roles where rolname = " + literal(c, name) +
                    ") then execute 'drop owned by " + name + " cascade'; execute 'drop role " + name +
                    "'; end if; end $$;";
  return run(c, sql) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Sets up the OCI layer on a PostgreSQL database"};
  std::string conninfo;
  // VQ_OCI_ADMIN sets the default; --conninfo, when given, replaces it.
  if (const char* a = std::getenv("VQ_OCI_ADMIN")) conninfo = a;
  app.add_option("--conninfo", conninfo, "libpq connection string of an administrator (default VQ_OCI_ADMIN)");
  std::string name;
  auto* install = app.add_subcommand("install", "schema of the layer, DUAL, functions, dictionary views");
  auto* create = app.add_subcommand("create-user", "a login role with its schema; password on standard input");
  create->add_option("name", name)->required();
  auto* drop = app.add_subcommand("drop-user", "drops the role and what it owns");
  drop->add_option("name", name)->required();
  app.require_subcommand(1);
  // A non-negative result from tool_parse ends the program with that code.
  if (int code = tool_parse(app, argc, argv); code >= 0) return code;
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "vq_oci_setup: %s", PQerrorMessage(c));
    PQfinish(c);
    return 1;
  }
  // Hides the notices that the if-not-exists statements raise when objects already exist.
  PQclear(PQexec(c, "set client_min_messages = warning"));
  // Setups that run at the same moment (parallel tests) take turns.
  PQclear(PQexec(c, "select pg_advisory_lock(733100)"));
  int rc = 0;
  // Each action returns 0 on success, 1 on a server error and 2 on a bad name or missing password.
  if (*install) rc = install_layer(c);
  else if (*create) rc = create_user(c, name);
  else if (*drop) rc = drop_user(c, name);
  PQfinish(c);
  return rc;
}
