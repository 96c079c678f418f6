// The tag updates of every append and write, seeks, and navigation in the selected tag's order.
#include <functional>
#include <iterator>

#include "platform/xbase/dbf_batch_read.h"
#include "platform/xbase/dbf_io.h"
#include "platform/xbase/mdx_cache.h"
#include "platform/xbase/mdx_table.h"

namespace {

// Makes `record` the current record of the data file: locked first when the settings ask for it.
int load(XbaseData& d, uint32_t record) {
  if (static_cast<long>(record) > d.count && xbase_record_count(&d) < record)
    return xbase_error(d.settings, E4INDEX, {d.path, "key of a missing record", std::to_string(record)});
  if (d.settings->lock_before_read)
    if (int rc = xbase_lock_record(&d, static_cast<long>(record)); rc != 0) return rc;
  return dbf_load_record(d, static_cast<long>(record));
}

// The records of the cursor's leaf from its place on, up to the walk's stop key when one is set;
// with next_leaves, the next two leaves the walk will come to and the cache lacks.
std::size_t leaf_ahead(XbaseIndex& ix, std::uint32_t (&records)[64], std::uint32_t* next_leaves = nullptr) {
  XbaseData& d = *ix.data;
  const bool limited = d.selected && ix.ahead_limit.size() == d.selected->key_len;
  return mdx_leaf_ahead(*ix.file, ix.cursor, records, std::size(records), limited ? ix.ahead_limit.data() : nullptr,
                        next_leaves);
}

// Before the record under the cursor is read on a step forward: it and the ones after it in the
// leaf are read in one batch, unless each read must take its record's lock first. (A seek reads
// its one record alone: a look-up of one key wants no more.) The batch also takes the records of
// the next leaves already cached and the reads of the next two leaves that the walk will come to
// and the cache lacks: stepping onto those then reads nothing by itself, and the batch after them
// takes their records. (Where the files are mapped, the batch only asks for their bytes ahead.)
void read_ahead(XbaseIndex& ix) {
  XbaseData& d = *ix.data;
  if (d.settings->lock_before_read || !ix.file || dbf_batch_holds(d, long(ix.cursor.recno), nullptr)) return;
  std::uint32_t records[64];
  std::uint32_t next[2];
  const std::size_t n = leaf_ahead(ix, records, next);
  if (n == 0 || records[0] != ix.cursor.recno) return;
  mdx_cache_slot* slots[2] = {};
  dbf_extra_read leaves[2];
  std::size_t count = 0;
  for (std::uint32_t page : next) {
    if (page != 0) xbase_map_prefetch_held(ix.file->map, uint64_t{page} * mdx_page_bytes, mdx_block_bytes);
    if (page == 0 || n < 2 || mdx_cache_claim(*ix.file, page, slots[count]) != 0) break;
    leaves[count] = {ix.file->fd, slots[count]->data.data(), slots[count]->data.size(), uint64_t{page} * mdx_page_bytes};
    ++count;
  }
  dbf_read_ahead(d, records, n, leaves, count);
  for (std::size_t k = 0; k < count; ++k)
    if (!leaves[k].done) mdx_cache_unclaim(*ix.file, *slots[k]);
}

// The open index and selected tag of a navigation call, or a reported failure.
int selected(XbaseData& d, XbaseIndex*& ix, XbaseTag*& tag) {
  if (xbase_latched()) return -1;
  ix = d.index;
  tag = d.selected;
  if (!ix || !tag || tag->index != ix) return xbase_error(d.settings, E4INDEX, {d.path, "no tag selected"});
  return mdx_begin(*ix);
}

// After a positioning of the cursor: the record it stands on becomes current.
int settle(XbaseIndex& ix, int rc) {
  XbaseData& d = *ix.data;
  if (rc == 0 || rc == mdx_after) {
    int lr = load(d, ix.cursor.recno);
    return lr != 0 ? lr : (rc == mdx_after ? XBASE_AFTER : 0);
  }
  if (rc == mdx_eof) {
    dbf_set_eof(d);
    return XBASE_EOF;
  }
  return mdx_report(ix, rc, "seek");
}

int seek_key(XbaseData& d, const std::function<void(const XbaseTag&, std::vector<uint8_t>&)>& make) {
  XbaseIndex* ix;
  XbaseTag* tag;
  if (int rc = selected(d, ix, tag); rc != 0) return rc;
  std::vector<uint8_t> key;
  make(*tag, key);
  return settle(*ix, mdx_seek(*ix->file, tag->slot, key.data(), ix->cursor));
}

}  // namespace

int xbase_index_update_keys(XbaseData& d, long record, const char* old_record) {
  XbaseIndex* ix = d.index;
  if (!ix) return 0;
  if (xbase_latched()) return -1;
  if (int rc = mdx_lock(*ix); rc != 0) return rc;  // re-reads the tags once it holds the lock
  const size_t n = ix->tags.size();
  const uint32_t r = static_cast<uint32_t>(record);
  std::vector<std::vector<uint8_t>> now(n), before(n);
  std::vector<bool> has_now(n), has_before(n);
  for (size_t t = 0; t < n; ++t) {
    int rc = 0;
    has_now[t] = mdx_record_key(*ix->tags[t], d.record.data(), now[t], rc);
    if (rc != 0) return rc;
    if (old_record) has_before[t] = mdx_record_key(*ix->tags[t], old_record, before[t], rc);
    if (rc != 0) return rc;
  }
  // Every unique tag is asked before anything changes, so a refusal leaves all tags as they were.
  // An append's first unique tag is the exception: its insert comes before any other change and
  // asks the tag in the same descent, so that a logged row walks its unique tag once.
  size_t asks_itself = n;
  for (size_t t = 0; !old_record && t < n && asks_itself == n; ++t)
    if (ix->tags[t]->unique && has_now[t]) asks_itself = t;
  for (size_t t = 0; t < n; ++t) {
    XbaseTag& tag = *ix->tags[t];
    if (!tag.unique || !has_now[t] || t == asks_itself) continue;
    int rc = mdx_holds_other(*ix->file, t, now[t].data(), r);
    if (rc < 0) return mdx_report(*ix, rc, tag.name);
    if (rc == 1) return xbase_error(d.settings, tag.unique, {d.path, tag.name, "duplicate key"});
  }
  auto change = [&](size_t t) {
    bool same = has_now[t] && has_before[t] && now[t] == before[t];
    if (has_before[t] && !same) {
      // The record was live, so its old key must be there: without it the tag is damaged, and
      // inserting the new key would leave the record keyed twice or not at all.
      int rc = mdx_remove(*ix->file, t, before[t].data(), r);
      if (rc < 0) return mdx_report(*ix, rc, ix->tags[t]->name);
      if (rc == 1)
        return xbase_error(d.settings, E4ENTRY,
                           {d.path, ix->tags[t]->name, "damaged index: no key for record", std::to_string(record)});
    }
    if (!has_now[t]) return 0;
    if (same) {
      int rc = mdx_holds(*ix->file, t, now[t].data(), r);
      if (rc < 0) return mdx_report(*ix, rc, ix->tags[t]->name);
      if (rc == 1) return 0;
    }
    int rc = mdx_insert(*ix->file, t, now[t].data(), r, t != asks_itself);
    if (rc == mdx_err_unique) return xbase_error(d.settings, ix->tags[t]->unique, {d.path, ix->tags[t]->name, "duplicate key"});
    return rc < 0 ? mdx_report(*ix, rc, ix->tags[t]->name) : 0;
  };
  if (asks_itself < n)
    if (int rc = change(asks_itself); rc != 0) return rc;
  for (size_t t = 0; t < n; ++t)
    if (t != asks_itself)
      if (int rc = change(t); rc != 0) return rc;
  if (d.settings->write_through) return xbase_index_flush(ix);
  return 0;
}

int xbase_tag_remove_key(XbaseTag* tag) {
  if (!tag || !tag->index) return E4PARM;
  XbaseIndex& ix = *tag->index;
  XbaseData& d = *ix.data;
  if (int rc = mdx_begin(ix); rc != 0) return rc;
  if (d.recno < 1 || d.recno > d.count) return 0;
  std::vector<char> live(d.record_old);
  live[0] = ' ';  // the key the record had while it was live
  std::vector<uint8_t> key;
  int rc = 0;
  if (!mdx_record_key(*tag, live.data(), key, rc)) return rc;
  if (int lr = mdx_lock(ix); lr != 0) return lr;
  rc = mdx_remove(*ix.file, tag->slot, key.data(), static_cast<uint32_t>(d.recno));
  if (rc < 0) return mdx_report(ix, rc, tag->name);
  if (d.settings->write_through) return xbase_index_flush(&ix);
  return 0;
}

int xbase_seek(XbaseData* d, std::string_view text) {
  if (!d) return E4PARM;
  return seek_key(*d, [&](const XbaseTag& tag, std::vector<uint8_t>& key) { mdx_text_key(tag, text, key); });
}

int xbase_seek_double(XbaseData* d, double value) {
  if (!d) return E4PARM;
  return seek_key(*d, [&](const XbaseTag& tag, std::vector<uint8_t>& key) { mdx_number_key(tag, value, key); });
}

namespace {

void limit_ahead(XbaseData* d, const std::function<void(const XbaseTag&, std::vector<uint8_t>&)>& make) {
  if (!d || !d->index || !d->selected || d->selected->index != d->index) return;
  make(*d->selected, d->index->ahead_limit);
}

}  // namespace

void xbase_read_ahead_until(XbaseData* d, std::string_view text) {
  limit_ahead(d, [&](const XbaseTag& tag, std::vector<uint8_t>& key) { mdx_text_key(tag, text, key); });
}

void xbase_read_ahead_until_double(XbaseData* d, double value) {
  limit_ahead(d, [&](const XbaseTag& tag, std::vector<uint8_t>& key) { mdx_number_key(tag, value, key); });
}

void xbase_read_ahead_at(XbaseData* d, long record) {
  if (!d || !d->index || !d->selected || d->selected->index != d->index || xbase_latched()) return;
  XbaseIndex& ix = *d->index;
  const mdx_cursor& c = ix.cursor;
  auto placed = [&] { return c.positioned && c.tag == d->selected->slot && long(c.recno) == record; };
  // Blocks as last read say whether a batch would hold more than this record (a walk's last
  // record, past its end, has none after it): only then is the index checked for changes, which
  // costs a read of its tag headers.
  std::uint32_t records[64];
  if (d->settings->lock_before_read || !ix.file || !placed() || leaf_ahead(ix, records) < 2) return;
  if (mdx_begin(ix) != 0) return;  // reported; the go that follows refuses
  if (placed()) read_ahead(ix);
}

int xbase_index_top(XbaseData& d) {
  XbaseIndex* ix;
  XbaseTag* tag;
  if (int rc = selected(d, ix, tag); rc != 0) return rc;
  return settle(*ix, mdx_first(*ix->file, tag->slot, ix->cursor));
}

int xbase_index_bottom(XbaseData& d) {
  XbaseIndex* ix;
  XbaseTag* tag;
  if (int rc = selected(d, ix, tag); rc != 0) return rc;
  return settle(*ix, mdx_last(*ix->file, tag->slot, ix->cursor));
}

int xbase_index_skip(XbaseData& d, long count) {
  XbaseIndex* ix;
  XbaseTag* tag;
  if (int rc = selected(d, ix, tag); rc != 0) return rc;
  mdx_index& f = *ix->file;
  mdx_cursor& c = ix->cursor;
  if (count == 0) return d.recno >= 1 && d.recno <= d.count ? load(d, static_cast<uint32_t>(d.recno)) : 0;
  int rc = 0;
  long steps = count > 0 ? count : -count;
  if (d.eof || d.recno < 1 || d.recno > d.count) {
    if (count > 0) {
      dbf_set_eof(d);
      return XBASE_EOF;
    }
    rc = mdx_last(f, tag->slot, c);
    --steps;
  } else if (!c.positioned || c.tag != tag->slot || c.recno != static_cast<uint32_t>(d.recno)) {
    // The cursor stands elsewhere (record order was used, or the record moved): find the current
    // record's place from its key as last read; stepping from that place needs no entry of its own.
    std::vector<uint8_t> key;
    std::vector<char> live(d.record_old);
    live[0] = ' ';
    if (!mdx_record_key(*tag, live.data(), key, rc)) return rc;
    uint32_t r = static_cast<uint32_t>(d.recno);
    if (d.settings->report_skip_missing && d.record_old[0] != '*') {
      int held = mdx_holds(f, tag->slot, key.data(), r);
      if (held < 0) return mdx_report(*ix, held, tag->name);
      if (held == 0) return xbase_error(d.settings, E4ENTRY, {d.path, tag->name, std::to_string(d.recno)});
    }
    rc = count > 0 ? mdx_seek_after(f, tag->slot, key.data(), r, c) : mdx_seek_before(f, tag->slot, key.data(), r, c);
    --steps;
  }
  while (rc == 0 && steps-- > 0) rc = count > 0 ? mdx_next(f, c) : mdx_prev(f, c);
  if (rc == mdx_eof && count > 0) {
    dbf_set_eof(d);
    return XBASE_EOF;
  }
  if (rc == mdx_bof || (rc == mdx_eof && count < 0)) {
    // Before the first key: stand on the first record in tag order, flagged as before the start.
    rc = mdx_first(f, tag->slot, c);
    if (rc == mdx_eof) {
      dbf_set_eof(d);
      return XBASE_EOF;
    }
    if (rc != 0) return mdx_report(*ix, rc, tag->name);
    if (int lr = load(d, c.recno); lr != 0) return lr;
    d.bof = true;
    return XBASE_BOF;
  }
  if (rc != 0) return mdx_report(*ix, rc, tag->name);
  if (count > 0) read_ahead(*ix);
  return load(d, c.recno);
}
