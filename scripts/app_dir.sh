# Sourced by the scripts that write a sample application (and by the demo for its own directory).
#
# app_dir_claim DIR makes DIR ready for a new application, emptying it only when these scripts
# wrote it: a new or empty directory is taken; one that holds their marker file is emptied; any
# other is refused with a word and left as it was, whatever it holds (a kernel.json or a database
# of an operator's own included), so that a DIR pointed at the wrong place removes nothing.
#
# app_dir_undo_on_failure DIR, right after the claim, undoes it when the script then fails: a
# directory the claim made is removed, one it was given is left empty, so that a failed run leaves
# no half-written application behind. A caller that started something inside DIR names the command
# that stops it in app_dir_failure_hook.
#
# app_dir_absolute PATH prints PATH as an absolute path of the caller's working directory, for the
# scripts that change to the top of the tree before they use the paths they were given.
app_dir_marker=.vq-sample-app

app_dir_absolute() {
  case "$1" in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$PWD" "$1" ;;
  esac
}

app_dir_claim() {
  local dir=$1
  if [ -e "$dir" ] && [ ! -d "$dir" ]; then
    echo "$dir is not a directory: give a new or empty directory for the sample application" >&2
    return 1
  fi
  app_dir_made=1
  if [ -d "$dir" ]; then
    app_dir_made=
    if [ -n "$(ls -A "$dir")" ]; then
      if [ ! -f "$dir/$app_dir_marker" ]; then
        echo "$dir holds files that no sample application script wrote (it has no $app_dir_marker):" \
          "give a new or empty directory, or empty this one yourself" >&2
        return 1
      fi
      find "$dir" -mindepth 1 -delete
    fi
  fi
  mkdir -p "$dir"
  echo "Written by a sample application script, which empties this directory when it writes it again." \
    > "$dir/$app_dir_marker"
}

app_dir_failure_hook=
app_dir_undo_on_failure() {
  app_dir_undo_dir=$1
  trap app_dir_undo EXIT
}

app_dir_undo() {
  local code=$?
  [ "$code" != 0 ] || return 0
  [ -z "$app_dir_failure_hook" ] || $app_dir_failure_hook || true
  local done=emptied
  if [ -n "$app_dir_made" ]; then
    rm -rf "$app_dir_undo_dir"
    done=removed
  else
    find "$app_dir_undo_dir" -mindepth 1 -delete
  fi
  echo "the sample application was not written (exit code $code): $app_dir_undo_dir $done" >&2
  exit "$code"
}
