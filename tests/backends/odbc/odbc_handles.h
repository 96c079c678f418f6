// Owners of ODBC handles: each frees its handle once, with the ODBC 2 call that allocated kind
// takes, when it goes out of scope, unless the handle was released. A connection owner also
// disconnects a connection that is still open. Their results are not judged: the explicit frees,
// which report their failures, come before; these are for every other way out.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <utility>

template <class H, SQLRETURN (*Free)(H)>
class odbc_owner {
 public:
  odbc_owner() = default;
  explicit odbc_owner(H handle) : handle_(handle) {}
  ~odbc_owner() { reset(); }
  odbc_owner(odbc_owner&& other) noexcept : handle_(std::exchange(other.handle_, H{})) {}
  odbc_owner& operator=(odbc_owner&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, H{});
    }
    return *this;
  }
  odbc_owner(const odbc_owner&) = delete;
  odbc_owner& operator=(const odbc_owner&) = delete;

  H get() const { return handle_; }
  explicit operator bool() const { return handle_ != H{}; }
  // For the allocating call: frees what is held, then gives the place to write the new handle.
  H* out() {
    reset();
    return &handle_;
  }
  H release() { return std::exchange(handle_, H{}); }
  void reset() {
    if (handle_ != H{}) Free(std::exchange(handle_, H{}));
  }

 private:
  H handle_{};
};

SQLRETURN odbc_free_env(SQLHENV env);
SQLRETURN odbc_free_connection(SQLHDBC dbc);  // disconnects first when still connected
SQLRETURN odbc_drop_statement(SQLHSTMT stmt);

using odbc_env_handle = odbc_owner<SQLHENV, odbc_free_env>;
using odbc_dbc_handle = odbc_owner<SQLHDBC, odbc_free_connection>;
using odbc_stmt_handle = odbc_owner<SQLHSTMT, odbc_drop_statement>;
