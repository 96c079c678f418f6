# Sourced by the scripts that write a sample application. app_dir_claim DIR makes DIR ready for a
# new application, emptying it only when these scripts wrote it: a new or empty directory is taken;
# one that holds their marker file (or, written before the marker, a kernel.json naming DIR as its
# application) is emptied; any other is refused with a word, so that a --dir pointed at the wrong
# place removes nothing.
app_dir_marker=.vq-sample-app

app_dir_claim() {
  local dir=$1
  if [ -e "$dir" ] && [ ! -d "$dir" ]; then
    echo "$dir is not a directory: give a new or empty directory for the sample application" >&2
    return 1
  fi
  if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
    if [ ! -f "$dir/$app_dir_marker" ] && ! grep -qF "\"VQAPP\": \"$dir\"" "$dir/kernel.json" 2>/dev/null; then
      echo "$dir holds files that no sample application script wrote (it has no $app_dir_marker):" \
        "give a new or empty directory, or empty this one yourself" >&2
      return 1
    fi
    rm -rf "$dir"
  fi
  mkdir -p "$dir"
  echo "Written by a sample application script, which empties this directory when it writes it again." \
    > "$dir/$app_dir_marker"
}
