// The production index as the table library keeps it beside its data file: the open .mdx, its tags
// with their parsed key expressions, the cursor of the selected tag, and the .mdx lock. Shared by
// mdx_table.cc (open, create, rebuild, tags and their keys) and mdx_navigate.cc (the keys of writes,
// seeks, skips).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/xbase/mdx_index.h"
#include "platform/xbase/xbase_data.h"

struct XbaseTag {
  XbaseIndex* index = nullptr;
  size_t slot = 0;  // position in the file's tag table
  std::string name;
  std::string expression;
  char key_type = 'C';
  uint16_t key_len = 0;
  int unique = 0;  // 0, or the code a duplicate key gives
  XbaseExpr* expr = nullptr;
};

struct XbaseIndex {
  XbaseData* data = nullptr;
  std::unique_ptr<mdx_index> file;
  std::vector<std::unique_ptr<XbaseTag>> tags;
  mdx_cursor cursor;     // position in the selected tag
  std::vector<uint8_t> ahead_limit;  // key bytes of the selected tag's read-ahead bound; empty: none
  bool locked = false;   // the index lock of another process's dBASE-family library
  bool fresh = true;     // cached blocks checked against the file since the last release
  ~XbaseIndex();
};

// Lock byte of the .mdx that dBASE-family libraries take while they update it.
inline constexpr uint64_t mdx_lock_offset = 0xEFFFFFFEull;

// The data file's path with its extension replaced by ".mdx": where its production index stands.
std::string mdx_production_path(const XbaseData& data);
// The key of `tag` for the record bytes `record` (deletion byte first): true with the key in `out`,
// false when the record is deleted (deleted records have no keys). A negative `rc` on failure.
bool mdx_record_key(XbaseTag& tag, const char* record, std::vector<uint8_t>& out, int& rc);
// Key of a seek text or number, as the tag stores it.
void mdx_text_key(const XbaseTag& tag, std::string_view text, std::vector<uint8_t>& out);
void mdx_number_key(const XbaseTag& tag, double value, std::vector<uint8_t>& out);
// Before the index is used in a step: takes in what another process changed since the last release.
int mdx_begin(XbaseIndex& ix);
// Takes the .mdx update lock (once per step).
int mdx_lock(XbaseIndex& ix);
// Reports an index-layer failure code through the library's error report.
int mdx_report(XbaseIndex& ix, int code, std::string_view what);
