// B-tree of one tag: entries ordered by key, then record number. Leaves hold (record number, key);
// an interior entry holds (child page, highest key in that child) and the pointer after the last
// entry covers the keys above it. Inserts split full nodes (keeping the left node full when the
// entry goes to the right edge, as appends do); removals keep separators exact and merge a node
// that fell below a quarter full into its sibling; freed blocks go to the file's free list.
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/xbase/mdx_cache.h"
#include "platform/xbase/mdx_index.h"
#include "platform/xbase/mdx_key.h"

namespace {

constexpr size_t max_depth = 32;

struct node {
  mdx_cache_slot* s = nullptr;
  uint16_t L = 0;
  uint32_t n() const { return mdx_get_u32(s->data, 0); }
  void set_n(uint32_t v) {
    mdx_put_u32(s->data, 0, v);
    s->dirty = true;
  }
  uint8_t* item(uint32_t i) { return s->data.data() + 8 + size_t{i} * L; }
  uint32_t ptr(uint32_t i) const { return mdx_get_u32(s->data, 8 + size_t{i} * L); }
  const uint8_t* key(uint32_t i) const { return s->data.data() + 8 + size_t{i} * L + 4; }
  uint32_t trailing() const { return ptr(n()); }
  bool leaf() const { return trailing() == 0; }
  uint32_t child(uint32_t i) const { return i < n() ? ptr(i) : trailing(); }
  uint32_t page() const { return s->page; }
};

struct tree {
  mdx_index& ix;
  mdx_tag& tag;
  size_t t;
  uint16_t L, K, max;
  char type;

  tree(mdx_index& i, size_t tn)
      : ix(i), tag(i.tags[tn]), t(tn), L(tag.header.item_len), K(tag.header.key_len), max(tag.header.max_keys),
        type(tag.header.key_type) {}

  int cmp(const uint8_t* a, const uint8_t* b) const { return mdx_key_compare(type, a, b, K); }

  int load(uint32_t page, node& out) {
    out.L = L;
    if (int rc = mdx_cache_get(ix, page, out.s); rc != 0) return rc;
    if (out.n() > max) return mdx_err_index;
    return 0;
  }

  int alloc(node& out) {
    out.L = L;
    return mdx_cache_alloc(ix, out.s);
  }

  void touched() {
    ++tag.version;
    tag.changed = true;
  }

  // Path to the first entry whose key is >= key (upper: > key); the leaf index may equal its count.
  int descend(const uint8_t* key, bool upper, std::vector<mdx_cursor::frame>& path) {
    path.clear();
    path.reserve(8);  // one allocation for the whole walk, not one per level
    uint32_t page = tag.header.root;
    for (size_t depth = 0; depth < max_depth; ++depth) {
      node x;
      if (int rc = load(page, x); rc != 0) return rc;
      uint32_t lo = 0, hi = x.n();
      while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        int c = cmp(x.key(mid), key);
        if (upper ? c > 0 : c >= 0)
          hi = mid;
        else
          lo = mid + 1;
      }
      path.push_back({page, static_cast<int>(lo)});
      if (x.leaf()) return 0;
      page = x.child(lo);
    }
    return mdx_err_index;
  }

  // Descends from `page` along the first (or last) child of every node to a leaf.
  int descend_edge(uint32_t page, bool last, std::vector<mdx_cursor::frame>& path) {
    for (size_t depth = path.size(); depth < max_depth; ++depth) {
      node x;
      if (int rc = load(page, x); rc != 0) return rc;
      if (x.leaf()) {
        path.push_back({page, last ? static_cast<int>(x.n()) - 1 : 0});
        return 0;
      }
      int i = last ? static_cast<int>(x.n()) : 0;
      path.push_back({page, i});
      page = x.child(static_cast<uint32_t>(i));
    }
    return mdx_err_index;
  }

  // Moves a path whose leaf index may be past its leaf's end onto the next entry: 0 or mdx_eof.
  int fix_forward(std::vector<mdx_cursor::frame>& path) {
    for (;;) {
      if (path.empty()) return mdx_eof;
      node x;
      if (int rc = load(path.back().page, x); rc != 0) return rc;
      if (path.back().idx < static_cast<int>(x.n())) return 0;
      path.pop_back();
      for (;;) {
        if (path.empty()) return mdx_eof;
        node p;
        if (int rc = load(path.back().page, p); rc != 0) return rc;
        if (path.back().idx < static_cast<int>(p.n())) {
          ++path.back().idx;
          if (int rc = descend_edge(p.child(static_cast<uint32_t>(path.back().idx)), false, path); rc != 0) return rc;
          break;
        }
        path.pop_back();
      }
    }
  }

  // Moves a path whose leaf index may be -1 onto the previous entry: 0 or mdx_bof.
  int fix_backward(std::vector<mdx_cursor::frame>& path) {
    for (;;) {
      if (path.empty()) return mdx_bof;
      if (path.back().idx >= 0) return 0;
      path.pop_back();
      for (;;) {
        if (path.empty()) return mdx_bof;
        if (path.back().idx > 0) {
          --path.back().idx;
          node p;
          if (int rc = load(path.back().page, p); rc != 0) return rc;
          if (int rc = descend_edge(p.child(static_cast<uint32_t>(path.back().idx)), true, path); rc != 0) return rc;
          break;
        }
        path.pop_back();
      }
    }
  }

  int entry_at(const std::vector<mdx_cursor::frame>& path, const uint8_t*& key, uint32_t& recno) {
    node x;
    if (int rc = load(path.back().page, x); rc != 0) return rc;
    key = x.key(static_cast<uint32_t>(path.back().idx));
    recno = x.ptr(static_cast<uint32_t>(path.back().idx));
    return 0;
  }

  // Path to the point where (key, bound) would be inserted: before the first entry greater than it.
  // The leaf index may equal the leaf's count.
  int find_after(const uint8_t* key, int64_t bound, std::vector<mdx_cursor::frame>& path) {
    if (int rc = descend(key, true, path); rc != 0) return rc;
    for (;;) {
      std::vector<mdx_cursor::frame> back = path;
      --back.back().idx;
      int rc = fix_backward(back);
      if (rc == mdx_bof) return 0;
      if (rc != 0) return rc;
      const uint8_t* k;
      uint32_t r;
      if (int e = entry_at(back, k, r); e != 0) return e;
      if (cmp(k, key) != 0 || r <= bound) return 0;
      path = std::move(back);
    }
  }

  std::optional<std::vector<uint8_t>> node_max(node x) {
    for (size_t depth = 0; depth < max_depth; ++depth) {
      if (x.leaf()) {
        if (x.n() == 0) return std::nullopt;
        return std::vector<uint8_t>(x.key(x.n() - 1), x.key(x.n() - 1) + K);
      }
      node c;
      if (load(x.trailing(), c) != 0) return std::nullopt;
      x = c;
    }
    return std::nullopt;
  }

  // Inserts the item (pointer, key) before index `idx` of the node at path[level], splitting upward.
  int insert_item(std::vector<mdx_cursor::frame>& path, size_t level, uint32_t idx, uint32_t pointer,
                  const uint8_t* key) {
    std::vector<uint8_t> item(L, 0);
    mdx_put_u32(item, 0, pointer);
    std::memcpy(item.data() + 4, key, K);
    for (;;) {
      node x;
      if (int rc = load(path[level].page, x); rc != 0) return rc;
      uint32_t n = x.n();
      if (idx > n) return mdx_err_index;
      if (n < max) {
        std::memmove(x.item(idx + 1), x.item(idx), size_t{n - idx} * L + 4);
        std::memcpy(x.item(idx), item.data(), L);
        x.set_n(n + 1);
        return 0;
      }
      // Full: gather the n + 1 items and share them between a new left node and this one.
      bool is_leaf = x.leaf();
      uint32_t trail = x.trailing();
      std::vector<uint8_t> all(size_t{n + 1} * L);
      std::memcpy(all.data(), x.item(0), size_t{idx} * L);
      std::memcpy(all.data() + size_t{idx} * L, item.data(), L);
      std::memcpy(all.data() + size_t{idx + 1} * L, x.item(idx), size_t{n - idx} * L);
      bool right_edge = idx == n;
      for (size_t l = 0; l < level && right_edge; ++l) {
        node p;
        if (int rc = load(path[l].page, p); rc != 0) return rc;
        right_edge = path[l].idx == static_cast<int>(p.n());
      }
      uint32_t m = n + 1;
      uint32_t s = is_leaf ? (right_edge ? n : m / 2) : (right_edge ? n - 1 : m / 2);
      node q;
      if (int rc = alloc(q); rc != 0) return rc;
      std::vector<uint8_t> sep(K);
      std::fill(x.s->data.begin() + 8, x.s->data.end(), 0);
      std::memcpy(q.item(0), all.data(), size_t{s} * L);
      if (is_leaf) {
        q.set_n(s);
        std::memcpy(x.item(0), all.data() + size_t{s} * L, size_t{m - s} * L);
        x.set_n(m - s);
        std::memcpy(sep.data(), all.data() + size_t{s - 1} * L + 4, K);
      } else {
        q.set_n(s);
        mdx_put_u32(q.s->data, 8 + size_t{s} * L, mdx_get_u32(all, size_t{s} * L));
        std::memcpy(sep.data(), all.data() + size_t{s} * L + 4, K);
        std::memcpy(x.item(0), all.data() + size_t{s + 1} * L, size_t{m - s - 1} * L);
        x.set_n(m - s - 1);
        mdx_put_u32(x.s->data, 8 + size_t{m - s - 1} * L, trail);
      }
      mdx_put_u32(item, 0, q.page());
      std::memcpy(item.data() + 4, sep.data(), K);
      if (level == 0) {
        node r;
        if (int rc = alloc(r); rc != 0) return rc;
        std::memcpy(r.item(0), item.data(), L);
        r.set_n(1);
        mdx_put_u32(r.s->data, 8 + L, x.page());
        tag.header.root = r.page();
        tag.dirty = true;
        return 0;
      }
      --level;
      idx = static_cast<uint32_t>(path[level].idx);
    }
  }

  // Removes interior entry j (child j with its separator); child j+1 keeps its place.
  static void drop_entry(node& p, uint32_t j, uint16_t L) {
    uint32_t n = p.n();
    std::memmove(p.item(j), p.item(j + 1), size_t{n - j - 1} * L + 4);
    std::memset(p.item(n - 1) + 4, 0, L);
    p.set_n(n - 1);
  }

  // After a removal at path[level]: fixes separators above and merges under-full nodes upward.
  int rebalance(std::vector<mdx_cursor::frame>& path, size_t level) {
    uint32_t low = std::max<uint32_t>(1, max / 4);
    while (level > 0) {
      node x, p;
      if (int rc = load(path[level].page, x); rc != 0) return rc;
      if (int rc = load(path[level - 1].page, p); rc != 0) return rc;
      uint32_t c = static_cast<uint32_t>(path[level - 1].idx), np = p.n();
      if (c > np) return mdx_err_index;
      if (c < np) {
        if (auto m = node_max(x); m && cmp(p.key(c), m->data()) != 0) {
          std::memcpy(p.item(c) + 4, m->data(), K);
          p.s->dirty = true;
        }
      }
      bool merged = false;
      if (x.n() < low && np > 0) {
        uint32_t a = c > 0 ? c - 1 : c, b = a + 1;
        node na, nb;
        if (int rc = load(p.child(a), na); rc != 0) return rc;
        if (int rc = load(p.child(b), nb); rc != 0) return rc;
        bool leaf = na.leaf();
        if (leaf == nb.leaf() && na.n() + nb.n() + (leaf ? 0 : 1) <= max) {
          std::vector<uint8_t> all;
          all.insert(all.end(), na.item(0), na.item(na.n()));
          if (!leaf) {
            std::vector<uint8_t> link(L, 0);
            mdx_put_u32(link, 0, na.trailing());
            std::memcpy(link.data() + 4, p.key(a), K);
            all.insert(all.end(), link.begin(), link.end());
          }
          all.insert(all.end(), nb.item(0), nb.item(nb.n()));
          uint32_t trail = nb.trailing();
          uint32_t total = static_cast<uint32_t>(all.size() / L);
          std::fill(nb.s->data.begin() + 8, nb.s->data.end(), 0);
          std::memcpy(nb.item(0), all.data(), all.size());
          nb.set_n(total);
          mdx_put_u32(nb.s->data, 8 + size_t{total} * L, trail);
          uint32_t freed = na.page();
          drop_entry(p, a, L);
          if (int rc = mdx_cache_release(ix, freed); rc != 0) return rc;
          merged = true;
        }
      }
      if (!merged && c < np) break;
      --level;
    }
    for (size_t depth = 0; depth < max_depth; ++depth) {
      node r;
      if (int rc = load(tag.header.root, r); rc != 0) return rc;
      if (r.leaf() || r.n() > 0) return 0;
      uint32_t old = r.page();
      tag.header.root = r.trailing();
      tag.dirty = true;
      if (int rc = mdx_cache_release(ix, old); rc != 0) return rc;
    }
    return mdx_err_index;
  }

  // Path to the entry (key, recno): 0, or 1 when missing.
  int locate(const uint8_t* key, uint32_t recno, std::vector<mdx_cursor::frame>& path) {
    if (int rc = find_after(key, int64_t{recno} - 1, path); rc != 0) return rc;
    int rc = fix_forward(path);
    if (rc == mdx_eof) return 1;
    if (rc != 0) return rc;
    const uint8_t* k;
    uint32_t r;
    if (int e = entry_at(path, k, r); e != 0) return e;
    return cmp(k, key) == 0 && r == recno ? 0 : 1;
  }

  int check_node(uint32_t page, size_t depth, size_t& leaf_depth, const uint8_t* upper,
                 std::vector<uint8_t>& last_key, int64_t& last_recno) {
    if (depth >= max_depth) return mdx_err_index;
    node x;
    if (int rc = load(page, x); rc != 0) return rc;
    if (x.leaf()) {
      if (leaf_depth == 0) leaf_depth = depth + 1;
      if (leaf_depth != depth + 1) return mdx_err_index;
      for (uint32_t i = 0; i < x.n(); ++i) {
        if (x.ptr(i) == 0) return mdx_err_index;
        if (!last_key.empty()) {
          int c = cmp(last_key.data(), x.key(i));
          if (c > 0 || (c == 0 && last_recno >= x.ptr(i))) return mdx_err_index;
        }
        if (upper && cmp(x.key(i), upper) > 0) return mdx_err_index;
        last_key.assign(x.key(i), x.key(i) + K);
        last_recno = x.ptr(i);
      }
      return 0;
    }
    std::vector<uint8_t> copy(x.s->data.begin(), x.s->data.end());  // the cache may move on below
    uint32_t n = x.n();
    for (uint32_t i = 0; i <= n; ++i) {
      uint32_t child = mdx_get_u32(copy, 8 + size_t{i} * L);
      const uint8_t* bound = i < n ? copy.data() + 8 + size_t{i} * L + 4 : upper;
      if (int rc = check_node(child, depth + 1, leaf_depth, bound, last_key, last_recno); rc != 0) return rc;
    }
    return 0;
  }
};

void capture(tree& tr, mdx_cursor& c) {
  c.tag = tr.t;
  c.version = tr.tag.version;
  c.positioned = true;
  const uint8_t* k;
  uint32_t r;
  if (tr.entry_at(c.path, k, r) == 0) {
    c.key.assign(k, k + tr.K);
    c.recno = r;
  }
}

int settle_forward(tree& tr, mdx_cursor& c, int rc) {
  if (rc == 0) rc = tr.fix_forward(c.path);
  if (rc == 0) {
    capture(tr, c);
  } else {
    c.positioned = false;
  }
  return rc;
}

int settle_backward(tree& tr, mdx_cursor& c, int rc) {
  if (rc == 0) rc = tr.fix_backward(c.path);
  if (rc == 0) {
    capture(tr, c);
  } else {
    c.positioned = false;
  }
  return rc;
}

bool bad_tag(const mdx_index& ix, size_t t) { return ix.fd < 0 || t >= ix.tags.size(); }

}  // namespace

int mdx_insert(mdx_index& ix, size_t t, const uint8_t* key, uint32_t recno, bool unique_checked) {
  if (bad_tag(ix, t) || recno == 0) return mdx_err_index;
  mdx_cache_begin(ix);
  tree tr(ix, t);
  std::vector<mdx_cursor::frame> path;
  if (tr.tag.header.unique && !unique_checked) {
    // One descent serves the check and the insert (a walk of the tag less per row): while the tag
    // holds no entry of the key, (key, recno) goes before the first entry greater than the key,
    // and an entry of the key would be the one just before that point.
    if (int rc = tr.descend(key, true, path); rc != 0) return rc;
    const uint8_t* before = nullptr;
    std::vector<mdx_cursor::frame> back;
    if (path.back().idx > 0) {  // mostly in the same leaf
      node leaf;
      if (int rc = tr.load(path.back().page, leaf); rc != 0) return rc;
      before = leaf.key(static_cast<uint32_t>(path.back().idx - 1));
    } else {
      back = path;
      --back.back().idx;
      int rc = tr.fix_backward(back);
      if (rc != 0 && rc != mdx_bof) return rc;
      uint32_t r;
      if (rc == 0)
        if (int e = tr.entry_at(back, before, r); e != 0) return e;
    }
    if (before && tr.cmp(before, key) == 0) return mdx_err_unique;
  } else if (int rc = tr.find_after(key, recno, path); rc != 0) {
    return rc;
  }
  tr.touched();
  return tr.insert_item(path, path.size() - 1, static_cast<uint32_t>(path.back().idx), recno, key);
}

int mdx_remove(mdx_index& ix, size_t t, const uint8_t* key, uint32_t recno) {
  if (bad_tag(ix, t)) return mdx_err_index;
  mdx_cache_begin(ix);
  tree tr(ix, t);
  std::vector<mdx_cursor::frame> path;
  int rc = tr.locate(key, recno, path);
  if (rc != 0) return rc;
  node x;
  if (int e = tr.load(path.back().page, x); e != 0) return e;
  uint32_t i = static_cast<uint32_t>(path.back().idx), n = x.n();
  std::memmove(x.item(i), x.item(i + 1), size_t{n - i - 1} * tr.L);
  std::memset(x.item(n - 1), 0, tr.L);
  x.set_n(n - 1);
  tr.touched();
  return tr.rebalance(path, path.size() - 1);
}

int mdx_holds(mdx_index& ix, size_t t, const uint8_t* key, uint32_t recno) {
  if (bad_tag(ix, t)) return mdx_err_index;
  mdx_cache_begin(ix);
  tree tr(ix, t);
  std::vector<mdx_cursor::frame> path;
  int rc = tr.locate(key, recno, path);
  return rc < 0 ? rc : (rc == 0 ? 1 : 0);
}

int mdx_holds_other(mdx_index& ix, size_t t, const uint8_t* key, uint32_t recno) {
  if (bad_tag(ix, t)) return mdx_err_index;
  mdx_cache_begin(ix);
  tree tr(ix, t);
  std::vector<mdx_cursor::frame> path;
  if (int rc = tr.descend(key, false, path); rc != 0) return rc;
  for (;;) {
    int rc = tr.fix_forward(path);
    if (rc == mdx_eof) return 0;
    if (rc != 0) return rc;
    const uint8_t* k;
    uint32_t r;
    if (int e = tr.entry_at(path, k, r); e != 0) return e;
    if (tr.cmp(k, key) != 0) return 0;
    if (r != recno) return 1;
    ++path.back().idx;
  }
}

int mdx_seek(mdx_index& ix, size_t t, const uint8_t* key, mdx_cursor& c) {
  if (bad_tag(ix, t)) return mdx_err_index;
  mdx_cache_begin(ix);
  tree tr(ix, t);
  int rc = settle_forward(tr, c, tr.descend(key, false, c.path));
  if (rc != 0) return rc;
  return tr.cmp(c.key.data(), key) == 0 ? mdx_found : mdx_after;
}

int mdx_seek_after(mdx_index& ix, size_t t, const uint8_t* key, uint32_t recno, mdx_cursor& c) {
  if (bad_tag(ix, t)) return mdx_err_index;
  mdx_cache_begin(ix);
  tree tr(ix, t);
  return settle_forward(tr, c, tr.find_after(key, recno, c.path));
}

int mdx_seek_before(mdx_index& ix, size_t t, const uint8_t* key, uint32_t recno, mdx_cursor& c) {
  if (bad_tag(ix, t)) return mdx_err_index;
  mdx_cache_begin(ix);
  tree tr(ix, t);
  int rc = tr.find_after(key, int64_t{recno} - 1, c.path);
  if (rc == 0) --c.path.back().idx;
  return settle_backward(tr, c, rc);
}

int mdx_first(mdx_index& ix, size_t t, mdx_cursor& c) {
  if (bad_tag(ix, t)) return mdx_err_index;
  mdx_cache_begin(ix);
  tree tr(ix, t);
  c.path.clear();
  return settle_forward(tr, c, tr.descend_edge(tr.tag.header.root, false, c.path));
}

int mdx_last(mdx_index& ix, size_t t, mdx_cursor& c) {
  if (bad_tag(ix, t)) return mdx_err_index;
  mdx_cache_begin(ix);
  tree tr(ix, t);
  c.path.clear();
  int rc = settle_backward(tr, c, tr.descend_edge(tr.tag.header.root, true, c.path));
  return rc == mdx_bof ? mdx_eof : rc;
}

int mdx_next(mdx_index& ix, mdx_cursor& c) {
  if (bad_tag(ix, c.tag)) return mdx_err_index;
  if (!c.positioned) return mdx_eof;
  if (c.version != ix.tags[c.tag].version) return mdx_seek_after(ix, c.tag, c.key.data(), c.recno, c);
  mdx_cache_begin(ix);
  tree tr(ix, c.tag);
  ++c.path.back().idx;
  return settle_forward(tr, c, 0);
}

int mdx_prev(mdx_index& ix, mdx_cursor& c) {
  if (bad_tag(ix, c.tag)) return mdx_err_index;
  if (!c.positioned) return mdx_bof;
  if (c.version != ix.tags[c.tag].version) return mdx_seek_before(ix, c.tag, c.key.data(), c.recno, c);
  mdx_cache_begin(ix);
  tree tr(ix, c.tag);
  --c.path.back().idx;
  return settle_backward(tr, c, 0);
}

size_t mdx_leaf_ahead(mdx_index& ix, const mdx_cursor& c, uint32_t* out, size_t max, const uint8_t* limit,
                      uint32_t* next_leaves) {
  if (next_leaves) next_leaves[0] = next_leaves[1] = 0;
  if (bad_tag(ix, c.tag) || !c.positioned || c.path.empty() || c.version != ix.tags[c.tag].version) return 0;
  tree tr(ix, c.tag);
  node x;
  if (tr.load(c.path.back().page, x) != 0 || !x.leaf()) return 0;
  size_t got = 0;
  // The entries of one leaf from `from`: false when the walk ends there (or out is full).
  auto take = [&](const node& leaf, uint32_t from) {
    for (uint32_t i = from; i < leaf.n(); ++i) {
      if (got == max) return false;
      out[got++] = leaf.ptr(i);
      // The first entry above the limit is still read: the walk steps onto it to find its end.
      if (limit && tr.cmp(leaf.key(i), limit) > 0) return false;
    }
    return true;
  };
  if (!take(x, static_cast<uint32_t>(std::max(c.path.back().idx, 0))) || !next_leaves || c.path.size() < 2) return got;
  // Leaves all stand at one depth, so the parent's next children are the next leaves; the walk
  // reaches child j when the highest key of child j - 1 (the parent's entry j - 1) is within the limit.
  const mdx_cursor::frame& up = c.path[c.path.size() - 2];
  node p;
  if (tr.load(up.page, p) != 0 || up.idx < 0 || static_cast<uint32_t>(up.idx) > p.n()) return got;
  size_t wanted = 0;
  for (uint32_t j = static_cast<uint32_t>(up.idx) + 1; j <= p.n() && wanted < 2; ++j) {
    if (limit && tr.cmp(p.key(j - 1), limit) > 0) break;
    const uint32_t page = p.child(j);
    if (wanted == 0 && mdx_cache_has(ix, page)) {
      node next;
      if (tr.load(page, next) != 0 || !next.leaf() || !take(next, 0)) break;
      continue;
    }
    next_leaves[wanted++] = page;
  }
  return got;
}

int mdx_walk(mdx_index& ix, size_t t, const std::function<bool(const uint8_t* key, uint32_t recno)>& fn) {
  mdx_cursor c;
  int rc = mdx_first(ix, t, c);
  while (rc == 0) {
    if (!fn(c.key.data(), c.recno)) return 0;
    rc = mdx_next(ix, c);
  }
  return rc == mdx_eof ? 0 : rc;
}

int mdx_check(mdx_index& ix, size_t t) {
  if (bad_tag(ix, t)) return mdx_err_index;
  mdx_cache_begin(ix);
  tree tr(ix, t);
  size_t leaf_depth = 0;
  std::vector<uint8_t> last;
  int64_t last_recno = 0;
  return tr.check_node(tr.tag.header.root, 0, leaf_depth, nullptr, last, last_recno);
}
