// Logins that several sessions share: a back-end's list of them, newest first, each with its
// users, newest first. A session joins the newest listed login the back-end finds shareable, or
// one it makes; when the last user leaves, the back-end ends the login and it goes from the list.
// The back-end keeps its own key, its own rule of what may not be shared (a login whose server
// went away) and its product's connect and disconnect; the kit keeps the two lists.
//
// A Login is the back-end's record with `users`, a std::vector of its sessions' pointers.
#pragma once

#include <algorithm>
#include <list>
#include <memory>
#include <new>
#include <utility>

// The logins of a back-end, one record per process.
template <typename Login>
struct sv_shared_logins {
  std::list<std::unique_ptr<Login>> logins;  // newest first
};

// The newest listed login that shareable (a predicate on const Login&) accepts; null when none.
template <typename Login, typename Shareable>
Login* sv_login_find(const sv_shared_logins<Login>& list, Shareable shareable) {
  for (const std::unique_ptr<Login>& login : list.logins)
    if (shareable(std::as_const(*login))) return login.get();
  return nullptr;
}

// Lists the login that make() gives (a std::unique_ptr<Login>; null when the back-end could not
// make it, which it has reported) as the newest. The list's room is taken first, so that a login
// once made is never left out of it: when memory runs out for that room, out_of_memory() runs
// instead of make(). Null when nothing was listed.
template <typename Login, typename Make, typename OutOfMemory>
Login* sv_login_make(sv_shared_logins<Login>& list, Make make, OutOfMemory out_of_memory) {
  std::list<std::unique_ptr<Login>> room;
  try {
    room.emplace_back();
  } catch (const std::bad_alloc&) {
    out_of_memory();
    return nullptr;
  }
  room.front() = make();
  Login* login = room.front().get();
  if (login) list.logins.splice(list.logins.begin(), room);
  return login;
}

// Adds the session as the login's newest user; false when memory ran out (it is then none of
// the login's users).
template <typename Login, typename Session>
bool sv_login_join(Login& login, Session* session) {
  try {
    login.users.insert(login.users.begin(), session);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The session's login: the newest listed one that shareable accepts, or else the one make gives
// (sv_login_make), with the session as its newest user. Null when none could be had, or when
// memory ran out to add the session (out_of_memory() has run; a login just made then stays
// listed, without users).
template <typename Login, typename Session, typename Shareable, typename Make, typename OutOfMemory>
Login* sv_login_attach(sv_shared_logins<Login>& list, Session* session, Shareable shareable, Make make,
                       OutOfMemory out_of_memory) {
  Login* login = sv_login_find(list, shareable);
  if (!login) login = sv_login_make(list, make, out_of_memory);
  if (!login) return nullptr;
  if (!sv_login_join(*login, session)) {
    out_of_memory();
    return nullptr;
  }
  return login;
}

// Takes the session out of the login's users. When none is left, end(login) (the product's
// disconnect, while the login is still listed) runs, and the login goes from the list and is
// deleted. True when the login ended.
template <typename Login, typename Session, typename End>
bool sv_login_leave(sv_shared_logins<Login>& list, Login* login, Session* session, End end) {
  auto& users = login->users;
  users.erase(std::remove(users.begin(), users.end(), session), users.end());
  if (!users.empty()) return false;
  end(login);
  list.logins.remove_if([login](const std::unique_ptr<Login>& listed) { return listed.get() == login; });
  return true;
}
