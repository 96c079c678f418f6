// The production index of a data file: open, create from a tag list, rebuild, close, flush and
// release, and the tags with their names, expressions, key types, unique codes and the keys they
// give a record or a seek. Every rebuild writes a whole new file and renames it over the old one
// (mdx_build_file), so a failure leaves the old index in place and the open one usable. Tags index
// the live records only: a deleted record has no keys, so it never blocks a unique key and a
// rebuild gives the same tags as the writes did.
#include "platform/xbase/mdx_table.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/xbase/dbf_change.h"
#include "platform/xbase/dbf_io.h"
#include "platform/xbase/mdx_key.h"

XbaseIndex::~XbaseIndex() {
  for (auto& t : tags) xbase_expr_free(t->expr);
}

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The data file's base name, as the index header records it.
std::string data_base_name(const XbaseData& d) {
  std::string name = d.path.substr(d.path.find_last_of('/') + 1);
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  return upper(name);
}

// Parses a tag's expression on the data file and derives its key type and length.
int tag_key_type(XbaseData& d, const std::string& expression, XbaseTag& t);

// The tag's expression goes with it when memory refuses a later step (std::bad_alloc passes on).
int make_tag(XbaseData& d, const std::string& name, const std::string& expression, int unique, XbaseTag& t) {
  t.name = upper(name);
  t.expression = expression;
  t.unique = unique;
  t.expr = xbase_expr_parse(&d, expression);
  if (!t.expr) return last_xbase_error_code < 0 ? last_xbase_error_code : E4INDEX;
  try {
    return tag_key_type(d, expression, t);
  } catch (const std::bad_alloc&) {
    xbase_expr_free(t.expr);
    t.expr = nullptr;
    throw;
  }
}

// The key type and length that the tag's parsed expression gives.
int tag_key_type(XbaseData& d, const std::string& expression, XbaseTag& t) {
  switch (xbase_expr_type(t.expr)) {
    case 'C': {
      int w = xbase_expr_width(t.expr);
      if (w < 1 || w > mdx_char_key_max) return xbase_error(d.settings, E4KEYSIZE, {expression});
      t.key_type = 'C';
      t.key_len = static_cast<uint16_t>(w);
      return 0;
    }
    case 'N':
    case 'F':
      t.key_type = 'N';
      t.key_len = mdx_numeric_key_bytes;
      return 0;
    case 'D':
      t.key_type = 'D';
      t.key_len = mdx_date_key_bytes;
      return 0;
    default:  // logical keys have no dBASE IV key form
      return xbase_error(d.settings, E4TYPE_SUB, {expression});
  }
}

// The key of a value as the tag stores it.
void key_of_value(const XbaseTag& tag, const XbaseValue& v, std::vector<uint8_t>& out) {
  out.assign(tag.key_len, 0);
  if (tag.key_type == 'C') {
    mdx_char_key(v.text, out);
  } else if (tag.key_type == 'N') {
    std::span<uint8_t, 12> k(out.data(), 12);
    // From the field's own text, as dBASE does, so no binary rounding enters the key.
    if (v.text.empty() || mdx_bcd_from_text(v.text, k) != 0) mdx_bcd_from_double(v.number, k);
  } else {
    mdx_date_key(v.number, std::span<uint8_t, 8>(out.data(), 8));
  }
}

// The keys of every live record for each tag.
int collect_keys(XbaseIndex& ix, std::vector<mdx_tag_keys>& keys) {
  XbaseData& d = *ix.data;
  long count = xbase_record_count(&d);
  if (count < 0) return static_cast<int>(count);
  keys.assign(ix.tags.size(), {});
  std::vector<char> rec(d.record.size());
  std::vector<uint8_t> key;
  for (long r = 1; r <= count; ++r) {
    if (int rc = dbf_read_record(d, r, rec.data()); rc != 0) return rc;
    for (size_t t = 0; t < ix.tags.size(); ++t) {
      int rc = 0;
      if (!mdx_record_key(*ix.tags[t], rec.data(), key, rc)) {
        if (rc != 0) return rc;
        continue;
      }
      keys[t].keys.insert(keys[t].keys.end(), key.begin(), key.end());
      keys[t].recnos.push_back(static_cast<uint32_t>(r));
    }
  }
  return 0;
}

// Writes a new index file for the tags of `ix` from the data; reports the failure.
int rebuild_file(XbaseIndex& ix, const std::string& path) {
  // The keys come from the records as the file holds them, so that the index renamed into place
  // never names a record that a crash could still lose.
  if (int rc = dbf_write_pending(*ix.data); rc != 0) return rc;
  std::vector<mdx_tag_keys> keys;
  if (int rc = collect_keys(ix, keys); rc != 0) return rc;
  std::vector<mdx_tag_def> defs;
  for (auto& t : ix.tags) defs.push_back({t->name, t->expression, t->key_type, t->key_len, t->unique != 0});
  int rc = mdx_build_file(path, data_base_name(*ix.data), defs, keys);
  if (rc == mdx_err_unique) {
    for (auto& t : ix.tags)
      if (t->unique) return xbase_error(ix.data->settings, t->unique, {path, "duplicate key"});
  }
  if (rc != 0) return xbase_error(ix.data->settings, rc, {path});
  // With write-through the rename itself survives a power loss too.
  if (ix.data->settings->write_through) xbase_sync_directory(path);
  return 0;
}

// Opens the file at `path` for `ix`, whose tags are already made, and checks that they match.
int attach_file(XbaseIndex& ix, const std::string& path) {
  std::unique_ptr<mdx_index> f;
  if (int rc = mdx_open(path, f); rc != 0) return xbase_error(ix.data->settings, rc, {path});
  f->write_through = ix.data->settings->write_through;
  f->before_write = [d = ix.data] { return dbf_change_begin(*d); };
  if (f->tags.size() != ix.tags.size()) return xbase_error(ix.data->settings, E4INDEX, {path});
  for (size_t i = 0; i < ix.tags.size(); ++i) {
    const mdx_tag_header& h = f->tags[i].header;
    if (h.key_type != ix.tags[i]->key_type || h.key_len != ix.tags[i]->key_len)
      return xbase_error(ix.data->settings, E4INDEX, {path, ix.tags[i]->name});
  }
  ix.file = std::move(f);
  ix.cursor = {};
  ix.locked = false;
  ix.fresh = true;
  return 0;
}

// Sets the data file's production-index flags: the header byte, and each field that is exactly the
// key of a tag.
int flag_fields(XbaseIndex& ix) {
  std::vector<std::string> names;
  for (const XbaseField& f : ix.data->fields)
    for (auto& t : ix.tags)
      if (same_name(t->expression, f.name)) names.push_back(f.name);
  return dbf_set_index_flags(*ix.data, true, names);
}

void unlock_file(XbaseIndex& ix) {
  if (ix.locked && ix.file) xbase_unlock_bytes(ix.file->fd, mdx_lock_offset, 1);
  ix.locked = false;
}

}  // namespace

bool mdx_record_key(XbaseTag& tag, const char* record, std::vector<uint8_t>& out, int& rc) {
  rc = 0;
  if (record[0] == '*') return false;
  XbaseData& d = *tag.index->data;
  XbaseValue v;
  // Expressions read the record buffer: lend it the record for the evaluation.
  bool lent = record != d.record.data();
  std::vector<char> saved;
  if (lent) {
    saved = d.record;
    std::memcpy(d.record.data(), record, d.record.size());
  }
  rc = xbase_expr_eval(tag.expr, &v);
  if (lent) d.record.swap(saved);
  if (rc != 0) return false;
  key_of_value(tag, v, out);
  return true;
}

void mdx_text_key(const XbaseTag& tag, std::string_view text, std::vector<uint8_t>& out) {
  XbaseValue v;
  v.text = std::string(text);
  if (tag.key_type == 'D') v.number = static_cast<double>(xbase_date_day(text.substr(0, 8)));
  key_of_value(tag, v, out);
}

void mdx_number_key(const XbaseTag& tag, double value, std::vector<uint8_t>& out) {
  XbaseValue v;
  v.number = value;
  if (tag.key_type == 'C') {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", value);
    v.text = buf;
  }
  key_of_value(tag, v, out);
}

std::string mdx_production_path(const XbaseData& d) {
  std::string mdx = d.path;
  auto dot = mdx.find_last_of("./");
  if (dot != std::string::npos && mdx[dot] == '.') mdx.resize(dot);
  return mdx + ".mdx";
}

int mdx_report(XbaseIndex& ix, int code, std::string_view what) {
  return xbase_error(ix.data->settings, code, {ix.file ? std::string_view(ix.file->path) : what, what});
}

int mdx_begin(XbaseIndex& ix) {
  if (xbase_latched()) return -1;
  if (!ix.file) return xbase_error(ix.data->settings, E4INDEX, {"index closed"});
  if (ix.fresh) return 0;
  if (int rc = mdx_revalidate(*ix.file); rc != 0) return mdx_report(ix, rc, "re-read");
  ix.fresh = true;
  return 0;
}

int mdx_lock(XbaseIndex& ix) {
  if (ix.locked) return 0;
  if (!ix.file) return xbase_error(ix.data->settings, E4INDEX, {"index closed"});
  if (int rc = xbase_lock_bytes(ix.data->settings, ix.file->fd, mdx_lock_offset, 1, ix.file->path.c_str()); rc != 0)
    return rc;
  ix.locked = true;
  // Another process may have changed the file before we held the lock.
  if (int rc = mdx_revalidate(*ix.file); rc != 0) return mdx_report(ix, rc, "re-read");
  ix.fresh = true;
  return 0;
}

XbaseIndex* xbase_index_open(XbaseData* d, const char* path) {
  if (!d || xbase_latched()) return nullptr;
  std::string p = path ? path : mdx_production_path(*d);
  if (d->index && xbase_index_close(d->index) != 0) return nullptr;
  auto ix = std::make_unique<XbaseIndex>();
  ix->data = d;
  std::unique_ptr<mdx_index> f;
  if (int rc = mdx_open(p, f); rc != 0) {
    xbase_error(d->settings, rc, {p});
    return nullptr;
  }
  ix->tags.reserve(f->tags.size());  // a tag once made is never left out of the index
  for (size_t i = 0; i < f->tags.size(); ++i) {
    auto t = std::make_unique<XbaseTag>();
    t->index = ix.get();
    t->slot = i;
    const mdx_tag& ft = f->tags[i];
    int unique = ft.header.unique ? d->settings->unique_error : 0;
    if (make_tag(*d, ft.entry.name, ft.header.expr, unique, *t) != 0) {
      xbase_expr_free(t->expr);
      return nullptr;
    }
    ix->tags.push_back(std::move(t));
  }
  if (attach_file(*ix, p) != 0) return nullptr;
  d->index = ix.release();
  d->selected = nullptr;
  return d->index;
}

XbaseIndex* xbase_index_create(XbaseData* d, const char* path, const std::vector<XbaseTagDef>& defs) {
  if (!d || xbase_latched()) return nullptr;
  std::string p = path ? path : mdx_production_path(*d);
  if (defs.empty() || defs.size() > mdx_tag_slots_usable) {
    xbase_error(d->settings, E4PARM, {p, "tag count"});
    return nullptr;
  }
  auto ix = std::make_unique<XbaseIndex>();
  ix->data = d;
  ix->tags.reserve(defs.size());  // a tag once made is never left out of the index
  for (size_t i = 0; i < defs.size(); ++i) {
    const XbaseTagDef& def = defs[i];
    if (def.name.empty() || def.name.size() > mdx_tag_name_max || !def.filter.empty() || def.descending) {
      xbase_error(d->settings, def.name.empty() || def.name.size() > mdx_tag_name_max ? E4TAG_NAME : E4PARM,
                  {p, def.name});
      return nullptr;
    }
    for (size_t j = 0; j < i; ++j)
      if (same_name(defs[j].name, def.name)) {
        xbase_error(d->settings, E4TAG_NAME, {p, def.name});
        return nullptr;
      }
    auto t = std::make_unique<XbaseTag>();
    t->index = ix.get();
    t->slot = i;
    int rc = make_tag(*d, def.name, def.expression, def.unique, *t);
    ix->tags.push_back(std::move(t));
    if (rc != 0) return nullptr;
  }
  if (rebuild_file(*ix, p) != 0) return nullptr;
  // The old index, if open, stood for the file just replaced.
  if (d->index) {
    unlock_file(*d->index);
    delete d->index;
    d->index = nullptr;
    d->selected = nullptr;
  }
  if (attach_file(*ix, p) != 0) return nullptr;
  if (flag_fields(*ix) != 0) return nullptr;
  d->index = ix.release();
  d->selected = nullptr;
  return d->index;
}

int xbase_index_remove(XbaseData* d, const char* path) {
  if (!d) return E4PARM;
  if (xbase_latched()) return -1;
  std::string p = path ? path : mdx_production_path(*d);
  if (d->index) {
    if (int rc = xbase_index_close(d->index); rc != 0) return rc;
  }
  if (::unlink(p.c_str()) != 0 && ::access(p.c_str(), F_OK) == 0) return xbase_error(d->settings, E4REMOVE, {p});
  return dbf_set_index_flags(*d, false, {});
}

int xbase_reindex(XbaseIndex* ix) {
  if (!ix) return E4PARM;
  if (xbase_latched()) return -1;
  std::string path = ix->file ? ix->file->path : mdx_production_path(*ix->data);
  if (int rc = rebuild_file(*ix, path); rc != 0) return rc;
  unlock_file(*ix);
  ix->file.reset();  // its blocks belong to the file just replaced
  if (int rc = attach_file(*ix, path); rc != 0) return rc;
  return flag_fields(*ix);
}

int xbase_index_flush(XbaseIndex* ix) {
  if (!ix) return E4PARM;
  if (!ix->file) return 0;
  if (int rc = mdx_flush(*ix->file); rc != 0) return mdx_report(*ix, rc, "flush");
  return 0;
}

int xbase_index_release(XbaseIndex* ix) {
  if (!ix) return 0;
  if (int rc = xbase_index_flush(ix); rc != 0) return rc;
  xbase_index_unlock(ix);
  return 0;
}

void xbase_index_unlock(XbaseIndex* ix) {
  if (!ix) return;
  unlock_file(*ix);
  ix->fresh = false;  // another process may change the file once the lock is gone
  if (ix->file) xbase_map_trim(ix->file->map);
}

int xbase_index_close(XbaseIndex* ix) {
  if (!ix) return 0;
  int rc = xbase_index_release(ix);
  XbaseData* d = ix->data;
  if (d && d->index == ix) {
    d->index = nullptr;
    d->selected = nullptr;
  }
  delete ix;
  return rc;
}


XbaseTag* xbase_tag(XbaseData* d, std::string_view name) {
  if (d && d->index)
    for (auto& t : d->index->tags)
      if (same_name(t->name, name)) return t.get();
  if (d && d->settings->report_tag_name) xbase_error(d->settings, E4TAG_NAME, {name});
  return nullptr;
}

XbaseTag* xbase_tag_first(XbaseData* d) {
  if (!d || !d->index || d->index->tags.empty()) return nullptr;
  return d->index->tags.front().get();
}

XbaseTag* xbase_tag_next(XbaseData* d, XbaseTag* tag) {
  if (!d || !d->index || !tag || tag->index != d->index) return nullptr;
  size_t next = tag->slot + 1;
  return next < d->index->tags.size() ? d->index->tags[next].get() : nullptr;
}

void xbase_tag_select(XbaseData* d, XbaseTag* tag) {
  if (!d) return;
  XbaseTag* before = d->selected;
  d->selected = tag && d->index && tag->index == d->index ? tag : nullptr;
  if (d->index) {
    // The same tag again keeps its place: a step checks that the place is still the current
    // record's and that the tag has not changed since, and finds it again from the key if not.
    if (d->selected != before || !d->selected) d->index->cursor.positioned = false;
    d->index->ahead_limit.clear();
  }
}

const char* xbase_tag_name(const XbaseTag* tag) { return tag ? tag->name.c_str() : ""; }
const char* xbase_tag_expression(const XbaseTag* tag) { return tag ? tag->expression.c_str() : ""; }
char xbase_tag_key_type(const XbaseTag* tag) { return tag ? tag->key_type : 0; }
int xbase_tag_unique(const XbaseTag* tag) { return tag ? tag->unique : 0; }
