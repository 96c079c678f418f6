#!/usr/bin/env bash
# One-off move: core/ into sub-folders by concern, the tests after the folders they test. Holds the
# table of moves; moves each file with git mv while it is still at its old place, then rewrites
# every #include, CMake and script reference to a moved file across the tree, and gives a file that
# uses a function of a header split in two the include of the part that declares it.
# Safe to run again after other branches are merged: files added later at core/'s top stay where
# they are, files added later to a moved test folder follow it, and includes of moved or split
# headers in new files are rewritten.
set -euo pipefail
cd "$(dirname "$0")/../.."

# core/<file> -> core/<folder>/<file>, by concern.
core_moves="
protocol: client_handles.cc client_handles.h mailbox_intake.cc mailbox_intake.h mailbox_pieces.cc
          mailbox_pieces.h mailbox_reply.cc mailbox_reply.h request_dispatch.cc request_dispatch.h
          request_limits.cc request_limits.h request_traces.cc request_traces.h svda_wire.cc svda_wire.h
          wire_bytes.h
handlers: request_handlers.cc request_handlers.h handler_replies.cc handler_replies.h open_handler.cc
          open_handler.h close_handlers.cc close_handlers.h transaction_handlers.cc describe_handlers.cc
          describe_sql_handler.cc describe_attributes.cc describe_attributes.h serial_handlers.cc
          statement_handlers.cc statement_handlers.h statement_prepare.cc statement_exec.cc
          statement_fetch.cc statement_filter.cc hist_schema.cc operator_event.cc operator_event.h
sessions: sessions.cc sessions.h statements.cc statements.h statement_rewrite.cc statement_rewrite.h
aliases:  aliases.cc aliases.h alias_control.cc alias_control.h alias_reconnect.cc alias_reconnect.h
          ini_settings.cc ini_settings.h backend_failure.cc backend_failure.h
push:     push_links.cc push_message.cc push_message.h push_values.cc push_values.h
schema:   schema_archive.cc schema_archive.h schema_catalogue.cc schema_catalogue.h schema_loading.cc
          schema_loading.h schema_tables.cc schema_tables.h
task:     startup.cc startup.h shutdown.cc shutdown.h task_loading.cc task_loading.h task_options.cc
          task_options.h task_state.cc task_state.h task_status.cc task_status.h trigger_table.cc
          trigger_table.h program.h
"
# Renamed on the way: old core/ path -> new path.
core_renames="
core/row_push.h core/push/push_links.h
"
# tests/core/<file> -> tests/core/<folder>/<file>; the fixtures stay in tests/core, which all use.
test_moves="
protocol: client_handles_test.cc mailbox_client_test.cc mailbox_protocol_test.cc request_traces_test.cc
          svda_wire_test.cc bad_input_test.cc historian_protocol_test.cc client_rows_test.cc
handlers: session_handlers_test.cc statement_handlers_test.cc operator_event_test.cc session_server_test.cc
sessions: sessions_test.cc statement_rewrite_test.cc
aliases:  alias_control_test.cc alias_fatal_test.cc alias_run_test.cc aliases_test.cc ini_settings_test.cc
push:     row_push_test.cc
schema:   schema_request_test.cc schema_run_test.cc schema_test.cc
task:     task_loading_test.cc task_options_test.cc task_status_test.cc trigger_table_test.cc
          wait_step_test.cc minute_tick_test.cc historian_run_test.cc
backend:  describe_select_test.cc row_pool_test.cc svda_test.cc test_backend_test.cc
"
# Whole test folders -> the path of the folder they test. Every file in the old folder moves,
# also one added after this table was written.
test_folders="
tests/xbase tests/platform/xbase
tests/kernel tests/platform/kernel
tests/engine tests/backends/xbase
tests/odbc tests/backends/odbc
"
# Headers split in two or more: the header a function now lives in, the header it came from, and
# the functions. A file that includes the old header (or is the one that defines them) and uses
# one of them gets the new header's include; a header that is gone leaves its include behind only
# where nothing of it is used.
splits="
core/handlers/close_handlers.h core/session_handlers.h hist_close_session hist_close_statement
core/handlers/open_handler.h core/session_handlers.h hist_reopen_session hist_open_forget_ini
core/handlers/describe_attributes.h core/session_handlers.h strip_order_directions ini_is_true adjust_describe_attributes
core/aliases/alias_control.h core/aliases.h alias_set_state alias_set_enabled alias_set_fatal alias_init_all alias_write_message alias_read_control on_alias_control alias_deactivate_all alias_current alias_set_current alias_mark_current_fatal alias_check_fatal_code
core/aliases/alias_reconnect.h core/aliases.h alias_auto_reconnect aliases_install_session_hooks
core/sessions/statements.h core/sessions.h shared_stmt_list stmt_new stmt_free stmt_prepare stmt_close stmt_revive stmt_idle_sweep shared_stmt_find shared_stmt_new shared_stmt_link shared_stmt_unref stmt_detach shared_stmt_free_if_unused params_equal register_stmt_new register_stmt_free
core/push/push_message.h core/row_push.h push_logged_rows row_passes_filter
"

moves=()  # "old new" pairs of files, in the order of the tables
add_table() {  # table old-dir new-dir
  local folder=""
  for word in $1; do
    case $word in
      *:) folder=${word%:} ;;
      *) moves+=("$2/$word $3/$folder/$word") ;;
    esac
  done
}
add_table "$core_moves" core core
add_table "$test_moves" tests/core tests/core
while read -r old new; do [ -n "$old" ] && moves+=("$old $new"); done <<< "$core_renames"
while read -r old new; do
  [ -n "$old" ] || continue
  [ -d "$old" ] || continue
  while IFS= read -r f; do moves+=("$f $new/${f#"$old"/}"); done < <(git ls-files "$old"; git ls-files --others --exclude-standard "$old")
done <<< "$test_folders"

for m in "${moves[@]}"; do
  read -r old new <<< "$m"
  if [ -e "$old" ] && [ ! -e "$new" ]; then
    mkdir -p "$(dirname "$new")"
    if git ls-files --error-unmatch "$old" >/dev/null 2>&1; then git mv "$old" "$new"; else mv "$old" "$new"; fi
  fi
done
# Folders a move emptied.
while read -r old new; do [ -n "$old" ] && [ -d "$old" ] && find "$old" -depth -type d -empty -delete; done <<< "$test_folders"

printf '%s\n' "${moves[@]}" > "${TMPDIR:-/tmp}/core_folders.moves.$$"
printf '%s\n' "$test_folders" > "${TMPDIR:-/tmp}/core_folders.folders.$$"
printf '%s\n' "$splits" > "${TMPDIR:-/tmp}/core_folders.splits.$$"
trap 'rm -f "${TMPDIR:-/tmp}"/core_folders.*.$$' EXIT
python3 - "${TMPDIR:-/tmp}/core_folders.moves.$$" "${TMPDIR:-/tmp}/core_folders.folders.$$" \
  "${TMPDIR:-/tmp}/core_folders.splits.$$" <<'PY'
import os, re, subprocess, sys

def pairs(path):
    out = []
    for line in open(path):
        words = line.split()
        if len(words) >= 2:
            out.append(words)
    return out

moves = {old: new for old, new in pairs(sys.argv[1])}
folders = [(old.rstrip('/') + '/', new.rstrip('/') + '/') for old, new in pairs(sys.argv[2])]
splits = [(w[0], w[1], w[2:]) for w in pairs(sys.argv[3])]

def new_path(p):
    if p in moves:
        return moves[p]
    for old, new in folders:
        if p.startswith(old):
            return new + p[len(old):]
    return p

files = subprocess.run(['git', 'ls-files', '--cached', '--others', '--exclude-standard'],
                       capture_output=True, text=True, check=True).stdout.split('\n')
texts = [f for f in files if f and os.path.isfile(f) and
         (f.endswith(('.cc', '.h', '.cpp', '.sh', '.cmake', '.md', '.py')) or os.path.basename(f) == 'CMakeLists.txt')]
texts = [f for f in texts if not f.startswith('scripts/refactor/')]

# Every path to a moved file or folder, longest first, as a whole path word (a folder also as the
# start of a longer path).
folder_of = {old.rstrip('/'): new.rstrip('/') for old, new in folders}
names = sorted(list(moves) + list(folder_of), key=len, reverse=True)
path_re = re.compile(r'(?<![\w.-])(' + '|'.join(re.escape(n) for n in names) + r')(?=[^\w.-]|[.](?![\w-])|$)')
def rewrite_paths(text):
    return path_re.sub(lambda m: moves.get(m.group(1)) or folder_of[m.group(1)], text)

include_re = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
def closure(header, seen):
    # The headers a header brings in, through every level (at their new paths); seen grows with them.
    for candidate in (header, next((o for o, n in moves.items() if n == header), header)):
        if os.path.isfile(candidate):
            for inc in include_re.findall(open(candidate, errors='surrogateescape').read()):
                inc = new_path(inc)
                if inc not in seen:
                    seen.add(inc)
                    closure(inc, seen)
            return

def add_split_includes(path, text):
    if not path.endswith(('.cc', '.h', '.cpp')):
        return text
    direct = set(new_path(i) for i in include_re.findall(text))
    included = set(direct)
    for inc in direct:
        closure(inc, included)
    own = os.path.splitext(path)[0]
    wanted = []
    for header, origin, funcs in splits:
        origin = new_path(origin)
        if header in included or header == path or path == origin:
            continue
        defines_here = os.path.splitext(header)[0].split('/')[-1] == os.path.basename(own)
        if origin not in included and not defines_here:
            continue
        if any(re.search(r'(?<![\w.>])' + re.escape(fn) + r'(?!\w)', text) for fn in funcs):
            wanted.append(header)
    if not wanted:
        return text
    lines = text.split('\n')
    at = None  # after the last project include
    for i, line in enumerate(lines):
        if include_re.match(line):
            at = i
    if at is None:
        return text
    for h in reversed(sorted(wanted)):
        lines.insert(at + 1, '#include "%s"' % h)
    return '\n'.join(lines)

gone = {new_path(origin) for _, origin, _ in splits if not os.path.exists(new_path(origin))}
def drop_gone(text):
    return re.sub(r'^[ \t]*#[ \t]*include[ \t]*"(' + '|'.join(re.escape(g) for g in gone) + r')"[^\n]*\n', '',
                  text, flags=re.M) if gone else text

for f in texts:
    text = open(f, encoding='utf-8', errors='surrogateescape').read()
    new = drop_gone(add_split_includes(f, rewrite_paths(text)))
    if new != text:
        open(f, 'w', encoding='utf-8', errors='surrogateescape').write(new)
PY
