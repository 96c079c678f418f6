// A client of a running historian: registers as a task of the kernel, opens a session and runs
// commands given with -c or read from standard input, one a line, printing every reply. The
// commands and an example of each are in kCommandsHelp, which --help prints.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/byte_order.h"
#include "lib/hs_client.h"
#include "lib/hs_names.h"
#include "lib/statement_kind.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_admin.h"
#include "platform/kernel/kernel_config.h"
#include "tools/client_args.h"
#include "tools/tool_usage.h"

namespace {

constexpr char kCommandsHelp[] = R"(
Commands (one a line on standard input, or each with -c):
  open ALIAS [SESSION]     open a session (closes the open one)      open PLANT
  close                    close the session                         close
  commit, rollback         end the session's transaction             commit
  desc TABLE               describe a table's columns                desc ITEMS
  uniq TABLE               describe its unique index                 uniq ITEMS
  dsql SQL                 describe a statement                      dsql select ID from ITEMS
  params TYPE,...          parameter descriptor of the next prep     params text:11,float
                           only: text:WIDTH (with its NUL), float, analog, long, digital,
                           each may end :out, :inout or :in (a procedure's parameter)
  prep [ROWS] SQL          prepare (ROWS: rows an exec or a fetch    prep 10 select ID, V from ITEMS
                           may carry, 10 by default)
  exec [HANDLE]            execute the last prep (or that handle)    exec
  exec VALUE ... [| ...]   execute with rows of parameter values     exec 'a b' 1.5 | NULL 2
  fetch [N] [HANDLE]       fetch up to N rows (10)                   fetch 100
  clst [HANDLE]            close the prepared statement              clst
  nxid TABLE KEY           next serial number                        nxid SERIALS ORDERS
  rdid TABLE KEY           read a serial number                      rdid SERIALS ORDERS
  suid TABLE KEY START [INCREMENT]  set a serial number              suid SERIALS ORDERS 100 1
  maxr TABLE N             keep at most N records (XBS_ARCV)         maxr RING 1000
  schm SCHEMA TABLE        create a table from a schema              schm TAGLOG TAGLOG
  oper ALIAS.TABLE FIELD=VALUE ...  an operator event; no session needed
                           oper PLANT.OPLOG TIME=20261216090000 OPERNAME=anna EVNTMSG='valve opened'
  wait [N]                 wait for N blocks of pushed rows          wait 2
  rows                     forget the columns of the last desc or dsql   rows
  code N                   a request of function code N, empty body  code 16
  short COMMAND, long COMMAND  its request one byte short or long    short desc ITEMS
  wide COMMAND             its exec's texts sent whole, each wider    wide exec 1 'a long text'
                           than its parameter where it does not fit (a client with wrong widths)
  on HANDLE COMMAND        its request on that session handle        on 65537 commit
Texts in 'quotes' keep their blanks; NULL is no value. A prepared SELECT's rows are shown by its
result columns, which the prep asks for; other rows (pushed rows among them) by the columns of
the last desc or dsql, else as bytes. A "register " statement's prep takes the rows pushed for it.
Replies go to standard output; vq_client's own refusals (a command it does not know, a request it
does not send, an OPEN that failed) to standard error. It exits 1 when a request failed, got no
reply or was refused by vq_client itself, and 2 on a usage error of its command line.
The suite's clients pause 1500 ms before their first OPEN, which gives a historian started beside
them time to come up; vq_client checks that the historian's task is registered instead and pauses
only with --open-pause.

Example:
  vq_client --task LOGGER --reply 5:2 --historian 5:1 --alias PLANT \
    -c "prep 10 select ID, NAME from ITEMS" -c exec -c fetch
)";

// A statement this client prepared: the parameter descriptor and row capacity its prep carried
// (its exec rows are laid out by them) and its result columns, described at the prep.
struct prepared_statement {
  int kind = 0;
  bool inserts = false;  // a "log " statement or an INSERT: its rows are stored
  uint16_t capacity = 0;
  std::vector<hs_column> params;
  std::vector<hs_column> results;
};

struct client_tool {
  int16_t task = -1;
  vk_ref reply_mailbox = VK_NO_REF;
  vk_ref historian_mailbox = VK_NO_REF;
  std::string session_name = "VQCLIENT";
  hs_conn* conn = nullptr;
  uint32_t statement = 0;  // the last prep's statement: exec, fetch and clst without a handle
  std::string no_statement = "no prep was made in this session";  // why there is none, when none
  std::map<uint32_t, prepared_statement> statements;
  std::deque<std::unique_ptr<hs_registered>> registered;  // the "register " statements prepared
  std::vector<hs_column> next_params;  // the parameter descriptor of the next prep
  std::vector<hs_column> columns;      // the result columns of the last desc or dsql
  int resize = 0;                      // the next request's body one byte short (-1) or long (1)
  bool wide = false;                   // the next exec's texts sent whole, past their widths
  uint32_t session_handle = 0;         // the next request's session handle in place of the session's
  bool failed = false;                 // a request failed: the exit code is 1
};

// Success, a registration, and the end of a fetch; every other status is a failure.
bool status_failed(int status) { return status != HS_SUCCN && status != HS_SUCCY && status != HS_REGST && status != HSENDOFFETCH; }

// A refusal of the client's own (the request is not sent, or its session did not open): on standard
// error, after the replies printed so far, so that a script reading the replies sees them apart.
void refuse(client_tool& t, const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  t.failed = true;
}

bool starts_with_word(const std::string& text, const char* word) {
  size_t i = text.find_first_not_of(' ');
  for (const char* w = word; *w; ++w, ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != *w) return false;
  return i == text.size() || text[i] == ' ' || text[i] == '(';
}

std::string rest_of(std::istringstream& in) {
  std::string s;
  std::getline(in, s);
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}

void print_hex(const std::vector<uint8_t>& bytes, size_t from) {
  for (size_t i = from; i < bytes.size(); i += 16) {
    std::printf("  %06zx ", i - from);
    for (size_t j = i; j < i + 16 && j < bytes.size(); ++j) std::printf(" %02x", bytes[j]);
    std::printf("\n");
  }
}

// Prints rows by the columns, or as bytes when none are known or a row does not read; the offset
// after the rows, or the body's end after bytes.
size_t print_rows(const std::vector<hs_column>& columns, const std::vector<uint8_t>& body, size_t at, unsigned rows) {
  if (columns.empty()) {
    print_hex(body, at);
    return body.size();
  }
  std::vector<hs_value> row;
  for (unsigned i = 0; i < rows; ++i) {
    if (!hs_decode_row(body, &at, columns, &row)) {
      std::printf("  (row %u does not match the columns of its statement or the last describe)\n", i);
      print_hex(body, at);
      return body.size();
    }
    std::printf(" ");
    for (size_t c = 0; c < row.size(); ++c)
      std::printf(" %s=%s", columns[c].name.c_str(), row[c].null ? "NULL" : ("'" + row[c].text + "'").c_str());
    std::printf("\n");
  }
  return at;
}

// The columns a statement's rows print by: its own result columns, else the last described ones.
const std::vector<hs_column>& row_columns(const client_tool& t, uint32_t handle) {
  auto it = t.statements.find(handle);
  return it != t.statements.end() && !it->second.results.empty() ? it->second.results : t.columns;
}

void print_columns(const char* what, const std::vector<hs_column>& columns) {
  std::printf("  %s: %zu columns\n", what, columns.size());
  for (const hs_column& c : columns)
    std::printf("    %-11s type %u width %u class %u length %u\n", c.name.c_str(), c.type, c.width, c.sql_class,
                c.sql_len);
}

// How many of an EXEC's parameter rows ran without failing: the historian runs at most the
// statement's row capacity, records each failed row, and answers a statement it could not run at
// all with a failure and no records.
void print_stored(const client_tool& t, const hs_request& request, const hs_reply& r, bool decoded,
                  size_t failures) {
  auto it = t.statements.find(request.handle);
  unsigned sent = request.count;
  if (it != t.statements.end()) sent = std::min<unsigned>(sent, it->second.capacity);
  const bool none_ran = !decoded || (status_failed(r.status) && failures == 0);
  const unsigned ran = none_ran ? 0 : sent - static_cast<unsigned>(std::min<size_t>(failures, sent));
  const bool stores = it != t.statements.end() && it->second.inserts;
  std::printf("  %u of %u rows %s\n", ran, unsigned(request.count), stores ? "stored" : "done");
}

// What follows a procedure call's row records: its output rows by the statement's parameters
// (named P1, P2, ... where the prep gave no names; an input-only one shows as NULL), then its
// result rows; bytes when they do not read so.
void print_call_outputs(const client_tool& t, uint32_t handle, const std::vector<uint8_t>& body, size_t at) {
  auto it = t.statements.find(handle);
  if (it == t.statements.end() || it->second.kind != STATEMENT_PROCEDURE || body.size() - at < 2) {
    print_hex(body, at);
    return;
  }
  std::vector<hs_column> params = it->second.params;
  for (size_t c = 0; c < params.size(); ++c)
    if (params[c].name.empty()) params[c].name = "P" + std::to_string(c + 1);
  const unsigned outputs = body[at] | (body[at + 1] << 8);
  std::printf("  %u output rows\n", outputs);
  at = print_rows(params, body, at + 2, outputs);
  if (body.size() - at < 2) return;
  const unsigned results = body[at] | (body[at + 1] << 8);
  std::printf("  %u result rows\n", results);
  print_rows(row_columns(t, handle), body, at + 2, results);
}

void print_reply(client_tool& t, const hs_request& request, const hs_reply& r) {
  const int code = request.code;
  if (status_failed(r.status)) t.failed = true;
  std::printf("%s: status %d %s, error %d", hs_function_short_name(code), int(r.status), hs_status_name(r.status),
              int(r.head.db_error));
  if (!r.head.text.empty()) std::printf(", \"%s\"", r.head.text.c_str());
  std::printf(", %zu data bytes\n", r.body.size() - r.data);
  uint32_t handle = 0, value = 0;
  uint16_t kind = 0, rows = 0;
  size_t at = 0;
  std::vector<hs_row_status> records;
  switch (code) {
    case FNC_HS_OPEN:
    case FNC_HS_PREP:
      if (hs_decode_handle_reply(r, &handle, &kind))
        std::printf("  handle %u, %s %u\n", handle, code == FNC_HS_OPEN ? "server kind" : "statement kind", kind);
      return;
    case FNC_HS_NXID:
    case FNC_HS_RDID:
      if (hs_decode_value_reply(r, &value)) std::printf("  value %u\n", value);
      return;
    case FNC_HS_EXEC: {
      const bool decoded = hs_decode_exec_reply(r, &records, &at);
      if (decoded)
        for (const hs_row_status& s : records)
          std::printf("  row %u: status %u %s, error %d\n", s.row, s.status, hs_status_name(s.status), s.error);
      if (request.count > 0) print_stored(t, request, r, decoded, records.size());
      if (decoded && at < r.body.size()) print_call_outputs(t, request.handle, r.body, at);
      return;
    }
    case FNC_HS_FTCH:
      if (hs_decode_fetch_reply(r, &rows, &at)) {
        std::printf("  %u rows%s\n", rows, r.status == HSENDOFFETCH ? ", end of result" : "");
        print_rows(row_columns(t, request.handle), r.body, at, rows);
      }
      return;
    case FNC_HS_DESC:
    case FNC_HS_UNIQ:
    case FNC_HS_DSQL: {
      if (r.status > 1 && r.status != HS_REGST) return;
      at = r.data;
      std::vector<hs_column> first, second;
      if (!hs_decode_columns(r.body, &at, &first)) return;
      if (code == FNC_HS_DSQL) {
        if (!hs_decode_columns(r.body, &at, &second)) return;
        print_columns("parameters", first);
        print_columns("results", second);
        t.columns = second;
      } else {
        print_columns("columns", first);
        t.columns = first;
      }
      return;
    }
    default:
      if (r.data < r.body.size()) print_hex(r.body, r.data);
      return;
  }
}

bool need_session(client_tool& t) {
  if (t.conn) return true;
  refuse(t, "no session: open one first");
  return false;
}

// One request of the code with the body as given, its reply printed.
void send_body(client_tool& t, const hs_request& request, const std::vector<uint8_t>& body) {
  hs_reply reply;
  const uint32_t id = hs_claim_slot(t.conn, request.code);
  if (hs_send_request(t.conn, request.code, id, body) == 0 && hs_receive(t.conn, id) && hs_last_reply(&reply)) {
    print_reply(t, request, reply);
  } else {
    std::printf("no reply (status %d)\n", int(hs_last_status()));
    t.failed = true;
  }
  hs_clear_slot(t.conn, id);
}

// Sends the request and prints its reply; true with *reply when one came from a request of the
// right size (a malformed one, from short or long, counts as none).
bool call(client_tool& t, const hs_request& request, hs_reply* reply) {
  if (t.resize != 0) {
    std::vector<uint8_t> body = hs_request_encode(request);
    if (t.resize < 0 && !body.empty()) body.pop_back();
    if (t.resize > 0) body.push_back(0x5A);
    t.resize = 0;
    send_body(t, request, body);
    return false;
  }
  if (!hs_call(t.conn, request, reply)) {
    std::printf("%s: no reply (status %d) %s\n", hs_function_short_name(request.code), int(hs_last_status()),
                hs_last_text().c_str());
    t.failed = true;
    return false;
  }
  print_reply(t, request, *reply);
  return true;
}

void call(client_tool& t, const hs_request& request) {
  hs_reply reply;
  call(t, request, &reply);
}

// A SELECT's result columns, asked for quietly with a describe of its text; none when that fails.
std::vector<hs_column> describe_results(client_tool& t, const std::string& text) {
  hs_request d;
  d.code = FNC_HS_DSQL;
  d.handle = t.conn->session;
  d.text[0] = text;
  hs_reply reply;
  std::vector<hs_column> params, results;
  size_t at = 0;
  if (!hs_call(t.conn, d, &reply) || status_failed(reply.status)) return {};
  at = reply.data;
  if (!hs_decode_columns(reply.body, &at, &params) || !hs_decode_columns(reply.body, &at, &results)) return {};
  return results;
}

// "prep [ROWS] SQL" with the parameter descriptor that params set for it; that descriptor goes
// with this prep only.
void prepare(client_tool& t, hs_request& r, std::istringstream& in) {
  r.code = FNC_HS_PREP;
  r.value = hs_new_client_value();
  std::string first;
  in >> first;
  uint16_t rows = 10;
  if (client_is_number(first))
    rows = static_cast<uint16_t>(std::min(std::stoul(first), 65535ul));
  else
    r.text[0] = first + " ";
  r.text[0] += rest_of(in);
  prepared_statement st;
  st.params = std::move(t.next_params);
  t.next_params.clear();
  st.capacity = rows;
  // Result descriptor: the row capacity and no columns of its own (the described ones count);
  // parameter descriptor: the one that params set, with room for as many rows.
  le_put_u16(r.rest, rows);
  le_put_u16(r.rest, 0);
  hs_encode_request_descriptor(r.rest, st.params.empty() ? 0 : rows, st.params);
  hs_reply reply;
  const bool replied = call(t, r, &reply);
  // A failed PREP leaves no current statement, so a later exec or fetch cannot reach an older one.
  uint32_t handle = 0;
  uint16_t kind = 0;
  t.statement = replied && hs_decode_handle_reply(reply, &handle, &kind) ? handle : 0;
  if (!t.statement) {
    if (!replied)
      t.no_statement = "the last prep got no reply";
    else
      t.no_statement = "the last prep failed with status " + std::to_string(reply.status) + " " +
                       hs_status_name(reply.status) + ", error " + std::to_string(reply.head.db_error);
    return;
  }
  st.kind = kind;
  st.inserts = kind == STATEMENT_LOG || starts_with_word(r.text[0], "insert");
  if (kind == STATEMENT_SQL && starts_with_word(r.text[0], "select")) st.results = describe_results(t, r.text[0]);
  t.statements[handle] = std::move(st);
  if (kind == STATEMENT_REGISTER) {
    auto record = std::make_unique<hs_registered>();
    record->handle = handle;
    record->client_value = r.value;
    hs_link_registered(t.conn, record.get());
    t.registered.push_back(std::move(record));
  }
}

// exec, fetch and clst: the statement named, else the last prep's; refused when there is none.
bool statement_handle(client_tool& t, const std::string& word, const std::string& named, uint32_t* handle) {
  *handle = named.empty() ? t.statement : static_cast<uint32_t>(std::stoul(named));
  if (*handle != 0) return true;
  refuse(t, word + ": no prepared statement: " + t.no_statement);
  return false;
}

// "exec [HANDLE]" or "exec VALUE ... [| VALUE ...]": values are rows of the statement's
// parameter descriptor; a statement prepared without one takes none.
bool exec_request(client_tool& t, hs_request& r, const std::string& args) {
  r.code = FNC_HS_EXEC;
  auto it = t.statements.find(t.statement);
  const bool has_params = it != t.statements.end() && !it->second.params.empty();
  if (!has_params && !args.empty() && !client_is_number(args)) {
    if (t.statement == 0) return statement_handle(t, "exec", "", &r.handle);
    refuse(t, "exec: the statement takes no parameter values (give params before its prep)");
    return false;
  }
  if (!statement_handle(t, "exec", has_params ? std::string() : args, &r.handle)) return false;
  if (!has_params || args.empty()) return true;
  std::vector<hs_column> params = it->second.params;
  std::vector<std::vector<hs_value>> rows;
  if (!client_parse_rows(args, params.size(), &rows)) {
    refuse(t, "exec: give " + std::to_string(params.size()) + " values a row");
    return false;
  }
  // Rows are numbered from 0, as the reply's row records number them.
  for (size_t k = 0; k < rows.size(); ++k) {
    std::string why;
    std::vector<hs_column> widths = params;
    if (t.wide)
      for (size_t c = 0; c < widths.size(); ++c)
        if (widths[c].type == 3 && !rows[k][c].null && rows[k][c].text.size() >= widths[c].width)
          widths[c].width = static_cast<uint16_t>(std::min<size_t>(rows[k][c].text.size() + 1, 65535));
    if (!hs_encode_row(r.rest, widths, rows[k], &why)) {
      refuse(t, "exec: row " + std::to_string(k) + ", " + why + "; nothing sent");
      return false;
    }
  }
  r.count = static_cast<uint16_t>(rows.size());
  return true;
}

// Pushed rows queued on the records of the "register " statements, oldest statement first.
bool print_pushed(client_tool& t, int* left) {
  for (auto& record : t.registered) {
    while (*left > 0 && !record->queue.empty()) {
      hs_row_block b = std::move(record->queue.front());
      record->queue.pop_front();
      std::printf("PUSHED: statement %u, client value %u, %u rows\n", record->handle, record->client_value, b.rows);
      print_rows(row_columns(t, record->handle), b.data, 0, b.rows);
      --*left;
    }
  }
  return *left == 0;
}

// Waits for n blocks of pushed rows: takes what waits, then waits on the reply mailbox.
void wait_pushed(client_tool& t, int n) {
  for (;;) {
    hs_receive(t.conn, 0);
    if (print_pushed(t, &n)) return;
    hs_trigger trigger;
    if (hs_wait(t.task, t.reply_mailbox, &trigger) != 0) {
      refuse(t, "no pushed rows (status " + std::to_string(hs_last_status()) + ")");
      return;
    }
  }
}

void close_session(client_tool& t) {
  hs_request r;
  r.code = FNC_HS_CLOS;
  r.handle = t.conn->session;
  call(t, r);
  for (auto& record : t.registered) hs_unlink_registered(t.conn, record.get());
  t.registered.clear();
  t.statements.clear();
  t.statement = 0;
  hs_conn_free(t.conn);
  t.conn = nullptr;
}

// Whether the historian can take a request: the task owning its request mailbox is registered.
// An OPEN to a mailbox nobody serves would wait out its time-out and stay there for whoever
// registers next. When the kernel cannot tell (a mailbox without owner), the request goes.
bool historian_serves(client_tool& t, const char* what) {
  std::vector<vk_tag_info> tags;
  std::vector<vk_task_info> tasks;
  if (vk_admin_tags(&tags) != 0 || vk_admin_tasks(&tasks) != 0) return true;
  const std::string mailbox = vk_ref_text(t.historian_mailbox);
  for (const vk_tag_info& tag : tags) {
    if (!(tag.ref == t.historian_mailbox)) continue;
    if (tag.type != VK_MAILBOX) break;
    if (tag.owner.empty()) return true;
    for (const vk_task_info& task : tasks)
      if (task.name == tag.owner && task.registered) return true;
    refuse(t, std::string(what) + " not sent: task " + tag.owner + ", the owner of mailbox " + mailbox +
                  ", is not registered (is the historian running?)");
    return false;
  }
  refuse(t, std::string(what) + " not sent: the kernel has no mailbox " + mailbox);
  return false;
}

void open_session(client_tool& t, const std::string& alias, const std::string& session, hs_request& r) {
  if (t.resize != 0 && t.conn) {
    // A malformed OPEN goes through the open session's connection.
    r.code = FNC_HS_OPEN;
    r.text[2] = alias;
    char name[VK_NAME_SIZE] = {};
    vk_task_name(t.task, name, sizeof name);
    r.text[3] = name;
    r.text[4] = session.empty() ? t.session_name : session;
    call(t, r);
    return;
  }
  if (!session.empty()) t.session_name = session;
  if (t.conn) close_session(t);
  if (!historian_serves(t, "OPEN")) return;
  t.conn = hs_open(t.task, t.reply_mailbox, t.historian_mailbox, alias, t.session_name);
  if (t.conn) {
    t.no_statement = "no prep was made in this session";
    std::printf("OPEN: session handle %u, server kind %u\n", t.conn->session, t.conn->server_kind);
  }
  else
    refuse(t, "OPEN failed: status " + std::to_string(hs_last_status()) + " " + hs_last_text());
}

// An operator event: through the open session's connection, or a connection record of its own
// for this one request (the historian opens its own session for events; the client needs none).
void send_operator_event(client_tool& t, std::istringstream& in) {
  std::string target;
  in >> target;
  const size_t dot = target.find('.');
  hs_request r;
  r.code = FNC_HS_OPER;
  r.text[0] = target.substr(0, dot);
  r.text[1] = dot == std::string::npos ? std::string() : target.substr(dot + 1);
  if (r.text[0].empty() || r.text[1].empty() || !client_parse_event_fields(rest_of(in), &r.rest)) {
    refuse(t, "oper: write oper ALIAS.TABLE FIELD=VALUE ... ('quoted' values keep their blanks)");
    return;
  }
  if (t.conn) {
    call(t, r);
    return;
  }
  if (!historian_serves(t, "OPER")) return;
  std::vector<uint16_t> used;
  for (const hs_conn* c : hs_connections()) used.push_back(c->id);
  hs_conn own;
  own.id = hs_pick_connection_id(1, used);
  own.own_task = t.task;
  own.reply_mailbox = t.reply_mailbox;
  own.historian_mailbox = t.historian_mailbox;
  own.alias = r.text[0];
  hs_link_conn(&own);
  t.conn = &own;
  call(t, r);
  t.conn = nullptr;
  hs_unlink_conn(&own);
}

void run_command(client_tool& t, const std::string& line) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word)) return;
  hs_request r;
  if (word == "open") {
    std::string alias, session;
    in >> alias >> session;
    open_session(t, alias, session, r);
    return;
  }
  if (word == "params") {
    if (!client_parse_params(rest_of(in), &t.next_params)) {
      t.next_params.clear();
      refuse(t, "params: write text:WIDTH, float, analog, long or digital, each may end :out, :inout or :in");
    }
    return;
  }
  if (word == "rows") {
    t.columns.clear();
    return;
  }
  if (word == "wait") {
    int n = 1;
    in >> n;
    if (need_session(t)) wait_pushed(t, n);
    return;
  }
  if (word == "short" || word == "long") {
    const int resize = word == "short" ? -1 : 1;
    const std::string rest = rest_of(in);
    t.resize = resize;
    run_command(t, rest);
    t.resize = 0;
    return;
  }
  if (word == "wide") {
    t.wide = true;
    run_command(t, rest_of(in));
    t.wide = false;
    return;
  }
  if (word == "on") {
    unsigned handle = 0;
    in >> handle;
    const std::string rest = rest_of(in);
    t.session_handle = handle;
    run_command(t, rest);
    t.session_handle = 0;
    return;
  }
  if (word == "oper") {
    send_operator_event(t, in);
    return;
  }
  if (!need_session(t)) return;
  r.handle = t.session_handle ? t.session_handle : t.conn->session;
  if (word == "close") {
    close_session(t);
    return;
  }
  if (word == "commit") {
    r.code = FNC_HS_COMM;
  } else if (word == "rollback") {
    r.code = FNC_HS_ROLL;
  } else if (word == "desc" || word == "uniq" || word == "dsql") {
    r.code = word == "desc" ? FNC_HS_DESC : word == "uniq" ? FNC_HS_UNIQ : FNC_HS_DSQL;
    r.text[0] = rest_of(in);
  } else if (word == "prep") {
    prepare(t, r, in);
    return;
  } else if (word == "exec") {
    if (!exec_request(t, r, rest_of(in))) return;
  } else if (word == "fetch" || word == "clst") {
    r.code = word == "fetch" ? FNC_HS_FTCH : FNC_HS_CLST;
    std::string first, second;
    in >> first >> second;
    unsigned n = 10;
    if (word == "fetch" && !first.empty()) {
      if (!client_is_number(first)) return refuse(t, "fetch: write fetch [N] [HANDLE]");
      n = static_cast<unsigned>(std::min(std::stoul(first), 65535ul));
      first = second;
    }
    if (!first.empty() && !client_is_number(first)) return refuse(t, word + ": a handle is a number");
    if (!statement_handle(t, word, first, &r.handle)) return;
    r.count = static_cast<uint16_t>(n);
    if (word == "clst") {
      call(t, r);
      t.statements.erase(r.handle);
      if (r.handle == t.statement) {
        t.statement = 0;
        t.no_statement = "statement " + std::to_string(r.handle) + " was closed by clst";
      }
      return;
    }
  } else if (word == "nxid" || word == "rdid") {
    r.code = word == "nxid" ? FNC_HS_NXID : FNC_HS_RDID;
    in >> r.text[0] >> r.text[1];
  } else if (word == "suid") {
    r.code = FNC_HS_SUID;
    unsigned increment = 1;
    in >> r.text[0] >> r.text[1] >> r.value >> increment;
    r.count = static_cast<uint16_t>(increment);
  } else if (word == "maxr") {
    r.code = FNC_HS_MAXR;
    in >> r.text[0] >> r.value;
  } else if (word == "schm") {
    r.code = FNC_HS_SCHM;
    in >> r.text[0] >> r.text[1];
  } else if (word == "code") {
    in >> r.code;
    send_body(t, r, {});
    return;
  } else {
    refuse(t, "unknown command: " + word + " (vq_client --help lists them)");
    return;
  }
  call(t, r);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Opens a session on a running historian and runs requests on it."};
  std::string segment, task_name, reply_text, historian_text, alias;
  std::vector<std::string> commands;
  int timeout = 30, open_pause = 0;
  client_tool t;
  app.add_option("--segment", segment, "kernel segment name (default: $VQKERNEL_SEGMENT)");
  app.add_option("--task", task_name, "the client's task name, as the kernel configuration lists it")->required();
  app.add_option("--reply", reply_text, "the client's reply mailbox, type:index")->required();
  app.add_option("--historian", historian_text, "the historian's request mailbox, type:index")->required();
  app.add_option("--alias", alias, "open a session on this database alias first");
  app.add_option("--session", t.session_name, "session name for the OPEN");
  app.add_option("--timeout", timeout,
                 "key-10 ticks of global.ct to wait for any reply, the OPEN's too (at least 5; 0: no limit)");
  app.add_option("--open-pause", open_pause,
                 "milliseconds to pause before the first OPEN (0; see below)");
  app.add_option("-c,--command", commands, "a command to run (repeatable); without any, read standard input");
  app.footer(kCommandsHelp);
  if (int code = tool_parse(app, argc, argv); code >= 0) return code;

  if (!vk_ref_parse(reply_text, &t.reply_mailbox) || !vk_ref_parse(historian_text, &t.historian_mailbox)) {
    std::fprintf(stderr, "vq_client: mailboxes are written type:index\n");
    return 2;
  }
  if (segment.empty() && std::getenv("VQKERNEL_SEGMENT") == nullptr) {
    std::fprintf(stderr, "vq_client: no segment: give --segment or set VQKERNEL_SEGMENT\n");
    return TOOL_USAGE_EXIT;
  }
  int rc = segment.empty() ? vk_attach_default() : vk_attach(segment.c_str());
  if (rc != 0) {
    std::fprintf(stderr, "vq_client: cannot attach to the kernel (%s)\n", vk_error_words(rc).c_str());
    return 1;
  }
  t.task = vk_register(task_name.c_str(), "historian client");
  if (t.task < 0) {
    std::fprintf(stderr, "vq_client: cannot register as %s (%s)\n", task_name.c_str(), vk_error_words(vk_last_error(-1)).c_str());
    return 1;
  }
  hs_set_timeout(timeout);
  hs_set_open_timeout(timeout);
  hs_set_open_pause(open_pause);
  if (!alias.empty()) run_command(t, "open " + alias);
  if (commands.empty()) {
    std::string line;
    while (std::getline(std::cin, line)) {
      run_command(t, line);
      std::fflush(stdout);
    }
  } else {
    for (const std::string& c : commands) {
      run_command(t, c);
      std::fflush(stdout);  // another process may be watching the output for this reply
    }
  }
  if (t.conn) run_command(t, "close");
  vk_leave(t.task);
  vk_detach();
  return t.failed ? 1 : 0;
}
