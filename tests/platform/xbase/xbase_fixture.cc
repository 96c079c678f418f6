// Helpers of the xBase library tests (see xbase_fixture.h).
#include "tests/platform/xbase/xbase_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

ScratchDir::ScratchDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/xbase_test_XXXXXX";
  // mkdtemp rewrites the X's in place, so it needs a writable NUL-terminated buffer rather than
  // the string's own storage.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
  dir_ = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

std::string dbfread_dump(const std::string& path) {
  static const char* script =
      "import sys, dbfread\n"
      "t = dbfread.DBF(sys.argv[1], load=True)\n"
      "print('F ' + ';'.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))\n"
      "for kind, recs in (('L', t.records), ('D', t.deleted)):\n"
      "    for r in recs:\n"
      "        print(kind + ' ' + ';'.join(repr(v) for v in r.values()))\n";
  // The script lies next to the data file as path.py and is removed after the run, whatever its
  // outcome.
  std::string file = path + ".py";
  std::ofstream(file) << script;
  int status = 0;
  // Standard error is merged so that a Python traceback ends up in the FAILED text; the path is
  // single-quoted for the shell.
  std::string out = run_command("/usr/bin/python3 " + file + " '" + path + "' 2>&1", &status);
  std::remove(file.c_str());
  if (status != 0) return "FAILED: " + out;
  return out;
}

std::string dbf_dump(const std::string& path) {
  int status = 0;
  std::string out = run_command("dbf_dump '" + path + "' 2>&1", &status);
  if (status != 0) return "FAILED: " + out;
  return out;
}

std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

StderrCapture::StderrCapture() {
  char name[] = "/tmp/xbase_stderr_XXXXXX";
  int fd = mkstemp(name);
  file_ = name;
  // Flushing first sends output buffered before the capture to the real standard error rather than
  // into the file.
  fflush(stderr);
  // saved_ keeps a duplicate of the original descriptor 2 for the destructor; once dup2 points 2
  // at the file, fd itself is no longer needed.
  saved_ = dup(2);
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() {
  fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  std::remove(file_.c_str());
}

std::string StderrCapture::text() {
  // Flushing makes what stdio still buffers visible in the file before it is read.
  fflush(stderr);
  return read_file_bytes(file_);
}
