// Loading the schema archive "ct/dbschema.ct" of the task's CT directory into the schema catalogue.
#pragma once

// Reports S_LOADING, then reads the archive in two passes: the first checks every table schema
// and index list (a faulty schema is reported with its E_ message and skipped) and loads the
// tag-log tables, the second fills the columns and indexes of the schemas that passed. Size
// mismatches, unreadable tables and duplicate schemas of another column count are fatal. At the
// end SECURITY_LOG's maximum record count goes to OPEREVENT (0 without SECURITY_LOG).
// Returns the code of closing the archive, or of opening it when it cannot be opened (then
// nothing is loaded: a historian without schemas runs).
int load_schemas();
