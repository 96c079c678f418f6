// Operator events (FNC_HS_OPER): one event, a list of named fields, inserted into a table of the
// OPEREVENT schema through the historian's own WRITER session for the client task and alias. The
// first event of a session prepares the INSERT from its fields, and the table is created from
// OPEREVENT when it does not exist yet; later events run the same statement, each parameter
// taking the event's field of the name that the statement's column stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HSOPEN;
struct SVDA;
struct hist_request;
struct schema_entry;

inline constexpr char OPERATOR_SESSION_NAME[] = "WRITER";
inline constexpr char OPERATOR_CLIENT_NAME[] = "ZEVIR";

// The login of the WRITER session. A setting: operator_event_set_login, or the environment values
// VQ_OPERATOR_USER and VQ_OPERATOR_PASSWORD; shipped default user "VQROOT", password "QARMO".
// The password is never logged or traced.
void operator_event_set_login(const std::string& user, const std::string& password);
void operator_event_login(std::string* user, std::string* password);

struct operator_field {
  std::string name;
  std::string value;
};

// The event fields that follow the request's fields: pairs of NUL-terminated texts (name, value)
// up to an empty name (or the end of the body). false when a pair is cut off.
bool parse_operator_fields(const uint8_t* body, size_t length, std::vector<operator_field>* fields);

// The INSERT of an event into the table, and for each of its parameters the name of the event
// field it takes. Each field goes to the first OPEREVENT column whose role names it (any case);
// fields that no role names are left out.
struct operator_insert {
  std::string text;  // "INSERT INTO T (LOGT,VAL) VALUES (?,?)"; empty when no field matched
  std::vector<std::string> parameter_fields;
};
operator_insert build_operator_insert(const schema_entry& schema, const std::string& table,
                                      const std::vector<operator_field>& fields);
// The parameter fields of an INSERT that build_operator_insert made, read back from its text: the
// role field name of each column in its column list.
std::vector<std::string> operator_parameter_fields(const schema_entry& schema, const std::string& insert_text);

// Puts the event's values into row 0 of the parameters: parameter i takes the value of the field
// named parameter_fields[i] (the n-th such parameter the n-th field of that name). A missing or
// empty value is NULL; a text is cut to the parameter's width - 1; a numeric parameter takes the
// text's number (NULL when it is none).
void fill_operator_values(const std::vector<std::string>& parameter_fields, SVDA* params,
                          const std::vector<operator_field>& fields);

// Opens the WRITER session of the request's client task on its alias by an internal open (no
// reply of its own) with the configured login; the session, or null.
HSOPEN* open_operator_session(const hist_request& request);
