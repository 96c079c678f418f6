// A client of a running historian: registers as a task of the kernel, opens a session and runs
// commands given with -c or read from standard input, one a line, printing every reply. The
// commands and an example of each are in kCommandsHelp, which --help prints.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/byte_order.h"
#include "lib/hs_client.h"
#include "lib/hs_names.h"
#include "lib/statement_kind.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_config.h"

namespace {

constexpr char kCommandsHelp[] = R"(
Commands (one a line on standard input, or each with -c):
  open ALIAS [SESSION]     open a session (closes the open one)      open PLANT
  close                    close the session                         close
  commit, rollback         end the session's transaction             commit
  desc TABLE               describe a table's columns                desc ITEMS
  uniq TABLE               describe its unique index                 uniq ITEMS
  dsql SQL                 describe a statement                      dsql select ID from ITEMS
  params TYPE,...          parameter descriptor of the next prep:    params text:11,float
                           text:WIDTH (with its NUL), float, analog, long, digital
  prep [ROWS] SQL          prepare (ROWS: rows a fetch may take)     prep 10 select ID, V from ITEMS
  exec [HANDLE]            execute the prepared statement            exec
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
  rows                     forget the columns of the last desc or dsql
  code N                   a request of function code N, empty body  code 16
  short COMMAND, long COMMAND  its request one byte short or long    short desc ITEMS
  on HANDLE COMMAND        its request on that session handle        on 65537 commit
Texts in 'quotes' keep their blanks; NULL is no value. Fetched and pushed rows are shown by the
columns of the last desc or dsql. A "register " statement's prep takes the rows pushed for it.
vq_client exits 1 when a request failed or got no reply.

Example:
  vq_client --task LOGGER --reply 5:2 --historian 5:1 --alias PLANT \
    -c "prep 10 select ID, NAME from ITEMS" -c exec -c fetch
)";

struct client_tool {
  int16_t task = -1;
  vk_ref reply_mailbox = VK_NO_REF;
  vk_ref historian_mailbox = VK_NO_REF;
  std::string session_name = "VQCLIENT";
  hs_conn* conn = nullptr;
  uint32_t statement = 0;
  std::deque<std::unique_ptr<hs_registered>> registered;  // the "register " statements prepared
  std::vector<hs_column> params;   // the parameter descriptor of the next prep and of exec rows
  std::vector<hs_column> columns;  // the result columns of the last desc or dsql: how rows print
  int resize = 0;                  // the next request's body one byte short (-1) or long (1)
  uint32_t session_handle = 0;     // the next request's session handle in place of the session's
  bool failed = false;             // a reply reported a failure: the exit code is 1
};

// Success, a registration, and the end of a fetch; every other status is a failure.
bool status_failed(int status) { return status != HS_SUCCN && status != HS_SUCCY && status != HS_REGST && status != HSENDOFFETCH; }

void print_hex(const std::vector<uint8_t>& bytes, size_t from) {
  for (size_t i = from; i < bytes.size(); i += 16) {
    std::printf("  %06zx ", i - from);
    for (size_t j = i; j < i + 16 && j < bytes.size(); ++j) std::printf(" %02x", bytes[j]);
    std::printf("\n");
  }
}

// Prints rows by the remembered columns, or as bytes when none are known.
void print_rows(const client_tool& t, const std::vector<uint8_t>& body, size_t at, unsigned rows) {
  if (t.columns.empty()) {
    print_hex(body, at);
    return;
  }
  std::vector<hs_value> row;
  for (unsigned i = 0; i < rows; ++i) {
    if (!hs_decode_row(body, &at, t.columns, &row)) {
      std::printf("  (row %u does not match the columns of the last describe)\n", i);
      print_hex(body, at);
      return;
    }
    std::printf(" ");
    for (size_t c = 0; c < row.size(); ++c)
      std::printf(" %s=%s", t.columns[c].name.c_str(), row[c].null ? "NULL" : ("'" + row[c].text + "'").c_str());
    std::printf("\n");
  }
}

void print_columns(const char* what, const std::vector<hs_column>& columns) {
  std::printf("  %s: %zu columns\n", what, columns.size());
  for (const hs_column& c : columns)
    std::printf("    %-11s type %u width %u class %u length %u\n", c.name.c_str(), c.type, c.width, c.sql_class,
                c.sql_len);
}

void print_reply(client_tool& t, int code, const hs_reply& r) {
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
    case FNC_HS_EXEC:
      if (hs_decode_exec_reply(r, &records, &at)) {
        for (const hs_row_status& s : records)
          std::printf("  row %u: status %u %s, error %d\n", s.row, s.status, hs_status_name(s.status), s.error);
        if (at < r.body.size()) print_hex(r.body, at);
      }
      return;
    case FNC_HS_FTCH:
      if (hs_decode_fetch_reply(r, &rows, &at)) {
        std::printf("  %u rows\n", rows);
        print_rows(t, r.body, at, rows);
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
  std::printf("no session: open one first\n");
  t.failed = true;
  return false;
}

// One request of the code with the body as given, its reply printed.
void send_body(client_tool& t, int code, const std::vector<uint8_t>& body) {
  hs_reply reply;
  const uint32_t id = hs_claim_slot(t.conn, code);
  if (hs_send_request(t.conn, code, id, body) == 0 && hs_receive(t.conn, id) && hs_last_reply(&reply)) {
    print_reply(t, code, reply);
  } else {
    std::printf("no reply (status %d)\n", int(hs_last_status()));
    t.failed = true;
  }
  hs_clear_slot(t.conn, id);
}

void call(client_tool& t, const hs_request& request) {
  if (t.resize != 0) {
    // A malformed request: it goes out as it is, and no current statement follows from it.
    std::vector<uint8_t> body = hs_request_encode(request);
    if (t.resize < 0 && !body.empty()) body.pop_back();
    if (t.resize > 0) body.push_back(0x5A);
    t.resize = 0;
    send_body(t, request.code, body);
    return;
  }
  hs_reply reply;
  if (!hs_call(t.conn, request, &reply)) {
    std::printf("%s: no reply (status %d) %s\n", hs_function_short_name(request.code), int(hs_last_status()),
                hs_last_text().c_str());
    t.failed = true;
    return;
  }
  print_reply(t, request.code, reply);
  uint16_t kind = 0;
  uint32_t handle = 0;
  // A failed PREP leaves no current statement, so a later exec or fetch cannot reach an older one.
  if (request.code != FNC_HS_PREP) return;
  t.statement = hs_decode_handle_reply(reply, &handle, &kind) ? handle : 0;
  if (t.statement && kind == STATEMENT_REGISTER) {
    auto record = std::make_unique<hs_registered>();
    record->handle = handle;
    record->client_value = request.value;
    hs_link_registered(t.conn, record.get());
    t.registered.push_back(std::move(record));
  }
}

// Pushed rows queued on the records of the "register " statements, oldest statement first.
bool print_pushed(client_tool& t, int* left) {
  for (auto& record : t.registered) {
    while (*left > 0 && !record->queue.empty()) {
      hs_row_block b = std::move(record->queue.front());
      record->queue.pop_front();
      std::printf("PUSHED: statement %u, client value %u, %u rows\n", record->handle, record->client_value, b.rows);
      print_rows(t, b.data, 0, b.rows);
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
      std::printf("no pushed rows (status %d)\n", int(hs_last_status()));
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
  hs_conn_free(t.conn);
  t.conn = nullptr;
}

std::string rest_of(std::istringstream& in) {
  std::string s;
  std::getline(in, s);
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}

// "text:33,float,long": the columns of a parameter descriptor.
bool parse_params(const std::string& list, std::vector<hs_column>* out) {
  out->clear();
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    hs_column c;
    if (item.rfind("text:", 0) == 0) {
      c.type = 3;
      c.width = static_cast<uint16_t>(std::atoi(item.c_str() + 5));
      if (c.width < 2) return false;
    } else if (item == "float") {
      c.type = 2, c.width = 8;
    } else if (item == "analog" || item == "digital") {
      c.type = item == "analog" ? 1 : 0, c.width = 2;
    } else if (item == "long") {
      c.type = 4, c.width = 4;
    } else {
      return false;
    }
    out->push_back(c);
  }
  return true;
}

// Rows of values separated by '|', values by blanks; 'quoted' texts keep their blanks, NULL is no
// value.
bool parse_rows(const std::string& text, size_t columns, std::vector<std::vector<hs_value>>* rows) {
  rows->assign(1, {});
  size_t i = 0;
  while (i < text.size()) {
    char ch = text[i];
    if (ch == ' ') {
      ++i;
    } else if (ch == '|') {
      rows->emplace_back();
      ++i;
    } else if (ch == '\'') {
      size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) return false;
      rows->back().push_back({false, text.substr(i + 1, end - i - 1)});
      i = end + 1;
    } else {
      size_t end = text.find_first_of(" |", i);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(i, end - i);
      rows->back().push_back(word == "NULL" ? hs_value{} : hs_value{false, word});
      i = end;
    }
  }
  for (const auto& row : *rows)
    if (row.size() != columns) return false;
  return true;
}

// "NAME=VALUE ..." with 'quoted' values that keep their blanks: the fields of an operator event,
// each as its name and value texts, ended by an empty name.
bool parse_event_fields(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const size_t equals = text.find('=', i);
    if (equals == std::string::npos || equals == i || text.find(' ', i) < equals) return false;
    std::string value;
    size_t end = equals + 1;
    if (end < text.size() && text[end] == '\'') {
      const size_t close = text.find('\'', end + 1);
      if (close == std::string::npos) return false;
      value = text.substr(end + 1, close - end - 1);
      end = close + 1;
    } else {
      end = std::min(text.find(' ', end), text.size());
      value = text.substr(equals + 1, end - equals - 1);
    }
    out->insert(out->end(), text.begin() + long(i), text.begin() + long(equals));
    out->push_back(0);
    out->insert(out->end(), value.begin(), value.end());
    out->push_back(0);
    i = end;
  }
  out->push_back(0);
  return out->size() > 1;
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
  if (r.text[0].empty() || r.text[1].empty() || !parse_event_fields(rest_of(in), &r.rest)) {
    std::printf("oper: write oper ALIAS.TABLE FIELD=VALUE ... ('quoted' values keep their blanks)\n");
    t.failed = true;
    return;
  }
  if (t.conn) {
    call(t, r);
    return;
  }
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
    t.conn = hs_open(t.task, t.reply_mailbox, t.historian_mailbox, alias, t.session_name);
    if (t.conn)
      std::printf("OPEN: session handle %u, server kind %u\n", t.conn->session, t.conn->server_kind);
    else
      std::printf("OPEN failed: status %d %s\n", int(hs_last_status()), hs_last_text().c_str());
    if (!t.conn) t.failed = true;
    return;
  }
  if (word == "params") {
    if (!parse_params(rest_of(in), &t.params)) std::printf("params: write text:WIDTH, float, analog, long or digital\n");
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
  if (word == "commit") r.code = FNC_HS_COMM;
  else if (word == "rollback") r.code = FNC_HS_ROLL;
  else if (word == "desc" || word == "uniq" || word == "dsql") {
    r.code = word == "desc" ? FNC_HS_DESC : word == "uniq" ? FNC_HS_UNIQ : FNC_HS_DSQL;
    r.text[0] = rest_of(in);
  } else if (word == "prep") {
    r.code = FNC_HS_PREP;
    r.value = hs_new_client_value();
    std::string first;
    in >> first;
    uint16_t rows = 10;
    if (!first.empty() && first.find_first_not_of("0123456789") == std::string::npos)
      rows = static_cast<uint16_t>(std::stoi(first));
    else
      r.text[0] = first + " ";
    r.text[0] += rest_of(in);
    // Result descriptor: the row capacity and no columns of its own (the described ones count);
    // parameter descriptor: the one that params set, with room for as many rows.
    le_put_u16(r.rest, rows);
    le_put_u16(r.rest, 0);
    hs_encode_request_descriptor(r.rest, t.params.empty() ? 0 : rows, t.params);
  } else if (word == "exec" && !t.params.empty()) {
    // exec VALUES...: rows by the parameter descriptor of the last prep; a bare exec sends none.
    r.code = FNC_HS_EXEC;
    r.handle = t.statement;
    std::string values = rest_of(in);
    std::vector<std::vector<hs_value>> rows;
    if (!values.empty() && !parse_rows(values, t.params.size(), &rows)) {
      std::printf("exec: give %zu values a row\n", t.params.size());
      return;
    }
    for (const auto& row : rows)
      if (!hs_encode_row(r.rest, t.params, row)) {
        std::printf("exec: a value does not fit its parameter\n");
        return;
      }
    r.count = static_cast<uint16_t>(rows.size());
  } else if (word == "exec" || word == "fetch" || word == "clst") {
    r.code = word == "exec" ? FNC_HS_EXEC : word == "fetch" ? FNC_HS_FTCH : FNC_HS_CLST;
    unsigned n = word == "fetch" ? 10 : 0, h = t.statement;
    if (word == "fetch") in >> n;
    in >> h;
    r.handle = h;
    r.count = static_cast<uint16_t>(n);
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
    send_body(t, r.code, {});
    return;
  } else {
    std::printf("unknown command: %s (vq_client --help lists them)\n", word.c_str());
    t.failed = true;
    return;
  }
  call(t, r);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Opens a session on a running historian and runs requests on it."};
  std::string segment, task_name, reply_text, historian_text, alias;
  std::vector<std::string> commands;
  int timeout = 30;
  client_tool t;
  app.add_option("--segment", segment, "kernel segment name (default: $VQKERNEL_SEGMENT)");
  app.add_option("--task", task_name, "the client's task name, as the kernel configuration lists it")->required();
  app.add_option("--reply", reply_text, "the client's reply mailbox, type:index")->required();
  app.add_option("--historian", historian_text, "the historian's request mailbox, type:index")->required();
  app.add_option("--alias", alias, "open a session on this database alias first");
  app.add_option("--session", t.session_name, "session name for the OPEN");
  app.add_option("--timeout", timeout,
                 "changes of the key-10 tick of global.ct to wait for a reply (0, or no such tag: no limit)");
  app.add_option("-c,--command", commands, "a command to run (repeatable); without any, read standard input");
  app.footer(kCommandsHelp);
  CLI11_PARSE(app, argc, argv);

  if (!vk_ref_parse(reply_text, &t.reply_mailbox) || !vk_ref_parse(historian_text, &t.historian_mailbox)) {
    std::fprintf(stderr, "vq_client: mailboxes are written type:index\n");
    return 2;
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
