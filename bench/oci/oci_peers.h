// The systems the OCI benchmark measures: each stores the same tag-log rows and fetches one row by
// key, and is measured phase by phase.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench/bench_measure.h"

struct oci_bench_row {
  char tag[33];
  unsigned char date[7];  // the OCI layer's 7-byte DATE
  std::string time;       // the same moment as text
  double value;
};

std::vector<oci_bench_row> oci_bench_rows(int count, int first);

// One system: its name and its three phases over rows (each returns the measured result).
struct oci_bench_peer {
  std::string name;
  std::function<bench_result(const std::vector<oci_bench_row>&)> log_1;
  std::function<bench_result(const std::vector<oci_bench_row>&)> log_100;
  std::function<bench_result(const std::vector<oci_bench_row>&)> round_trip;
};

// libpq alone: autocommitted prepared inserts, a pipeline of 100 inserts in one transaction, a
// prepared select by key. Table "taglog" of the connection's user.
oci_bench_peer oci_bench_libpq(const std::string& conninfo, bool& ok);

// The OCI layer: parse once, bind, oexec and ocom; oexn over 100 rows and ocom; oexec and ofetch.
oci_bench_peer oci_bench_layer(const std::string& login, bool& ok);
