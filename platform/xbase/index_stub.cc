// Stand-in for the production-index layer until it is built: no index file can be opened or made,
// so data files work in record order only. The index layer's own files replace this one.
#include "platform/xbase/xbase_data.h"

namespace {
int no_index(XbaseData* d) { return xbase_error(d ? d->settings : nullptr, E4INDEX, {"no index support"}); }
}  // namespace

XbaseIndex* xbase_index_open(XbaseData* d, const char*) {
  no_index(d);
  return nullptr;
}
XbaseIndex* xbase_index_create(XbaseData* d, const char*, const std::vector<XbaseTagDef>&) {
  no_index(d);
  return nullptr;
}
int xbase_index_close(XbaseIndex*) { return 0; }
int xbase_index_flush(XbaseIndex*) { return 0; }
int xbase_reindex(XbaseIndex*) { return 0; }
XbaseTag* xbase_tag(XbaseData* d, std::string_view name) {
  if (d && d->settings->report_tag_name) xbase_error(d->settings, E4TAG_NAME, {name});
  return nullptr;
}
XbaseTag* xbase_tag_first(XbaseData*) { return nullptr; }
XbaseTag* xbase_tag_next(XbaseData*, XbaseTag*) { return nullptr; }
void xbase_tag_select(XbaseData* d, XbaseTag* tag) { d->selected = tag; }
XbaseTag* xbase_tag_selected(XbaseData* d) { return d->selected; }
const char* xbase_tag_name(const XbaseTag*) { return ""; }
const char* xbase_tag_expression(const XbaseTag*) { return ""; }
char xbase_tag_key_type(const XbaseTag*) { return 0; }
int xbase_tag_unique(const XbaseTag*) { return 0; }
int xbase_tag_remove_key(XbaseTag*) { return 0; }
int xbase_seek(XbaseData* d, std::string_view) { return no_index(d); }
int xbase_seek_double(XbaseData* d, double) { return no_index(d); }

int xbase_index_update_keys(XbaseData&, long, const char*) { return 0; }
int xbase_index_top(XbaseData& d) { return no_index(&d); }
int xbase_index_bottom(XbaseData& d) { return no_index(&d); }
int xbase_index_skip(XbaseData& d, long) { return no_index(&d); }
int xbase_index_release(XbaseIndex*) { return 0; }
