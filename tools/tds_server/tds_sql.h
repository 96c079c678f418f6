// The server's SQL dialect read into tokens and statements: batches without separators, blocks,
// IF, RETURN, transactions, procedures; and a plain statement turned into SQLite's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum tsql_kind { TK_WORD, TK_NUMBER, TK_STRING, TK_VAR, TK_GLOBAL, TK_PUNCT };

struct tsql_token {
  tsql_kind kind = TK_PUNCT;
  std::string text;  // as written; for strings the value without quotes
  size_t pos = 0;    // offset in the batch
  bool is(std::string_view word) const;  // a word equal to word, any case
};

// Splits a batch into tokens; false with the offending text in near on an unclosed string or comment.
bool tsql_tokenize(std::string_view text, std::vector<tsql_token>& out, std::string& near);

enum tsql_stmt_kind {
  ST_SQL,          // a statement that SQLite runs
  ST_BLOCK,        // begin ... end
  ST_IF,           // toks: the condition; body[0] then, body[1] else
  ST_RETURN,       // toks: the expression, maybe empty
  ST_BEGIN_TRAN,
  ST_COMMIT,
  ST_ROLLBACK,
  ST_CREATE_PROC,  // toks: everything after "create"
  ST_DROP_PROC,    // toks: the names
  ST_USE,          // toks: the database name
  ST_SET,          // toks: after "set"
  ST_EXEC,         // toks: the name and its arguments
  ST_PRINT,        // toks: the text expression
  ST_RAISERROR,    // toks: number and text
  ST_GRANT,        // accepted and ignored: every login may use every object here
};

struct tsql_stmt {
  tsql_stmt_kind kind = ST_SQL;
  std::vector<tsql_token> toks;
  std::vector<tsql_stmt> body;
  size_t begin = 0, end = 0;  // offsets of the statement's text in the batch
};

// Reads the statements of a batch; false with near set to the token where the syntax breaks.
bool tsql_parse(const std::vector<tsql_token>& toks, size_t batch_length, std::vector<tsql_stmt>& out,
                std::string& near);

// Values that stand in for the session's globals (@@error, @@rowcount ...) in a translated statement.
struct tsql_globals {
  int64_t error = 0;
  int64_t rowcount = 0;
  int64_t trancount = 0;
  int64_t spid = 0;
};

// The SQLite text of a plain statement: double-quoted strings become literals, owner and database
// qualifiers go, lock hints go, a few function names change; @name stays as a parameter.
std::string tsql_to_sqlite(const std::vector<tsql_token>& toks, const tsql_globals& g);

// Lower-case copy.
std::string tsql_lower(std::string_view s);
