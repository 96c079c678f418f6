// Helpers of the xBase library tests: a scratch directory, the library started with its settings,
// the outside readers (python3-dbfread and dbf_dump) and a capture of standard error.
#pragma once

#include <string>
#include <vector>

#include "backends/xbase/engine/library_settings.h"
#include "platform/xbase/xbase.h"
#include "tests/support/run_command.h"

// A fresh directory under the system's temporary directory, removed with its files at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// What python3-dbfread reads: a line "F name:type:width:decimals;..." then one line per record,
// "L " or "D " (live, deleted) and the values as Python shows them, joined by ";".
std::string dbfread_dump(const std::string& path);
// What dbf_dump prints (fields joined by ":", one record a line).
std::string dbf_dump(const std::string& path);
std::string read_file_bytes(const std::string& path);

// Standard error of this process, captured for as long as the object lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string text();  // what was written so far

 private:
  int saved_ = -1;
  std::string file_;
};

