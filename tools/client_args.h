// The argument texts of vq_client's commands: parameter descriptors, rows of parameter values and
// the fields of an operator event, read into what the requests carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/hs_codec.h"

// "text:33,float,long:out": the columns of a parameter descriptor (text widths count the NUL, so
// at least 2), each with an optional direction ":out", ":inout" or ":in"; false on any other word.
// An empty list gives no columns.
bool client_parse_params(const std::string& list, std::vector<hs_column>* out);

// Rows of values separated by '|', values by blanks; 'quoted' texts keep their blanks, NULL is no
// value. False when a quote is not closed or a row has another count of values than columns.
bool client_parse_rows(const std::string& text, size_t columns, std::vector<std::vector<hs_value>>* rows);

// "NAME=VALUE ..." with 'quoted' values that keep their blanks (NAME= is an empty value): the
// fields of an operator event, each as its name and value texts, ended by an empty name. False
// when a word has no '=' or no name, a quote is not closed, or no field is given.
bool client_parse_event_fields(const std::string& text, std::vector<uint8_t>* out);

// Whether a word is a number (digits only): a handle or a count rather than a value.
bool client_is_number(const std::string& word);
