#!/usr/bin/env bash
# Runs every shell block that README.md and docs/*.md tell a user to run (fenced as ```sh run),
# page by page in the pages' order, so that a change that breaks a documented step fails here.
# A page's blocks run one after the other in one shell with set -e, in a fresh scratch directory
# that stands for the top of the tree (its folders linked in, build/demo the test build), each
# block with a time limit; what a failed or timed-out page started is stopped. The build blocks
# (```sh build) are not run: every program they build must be one the test build has.
#
#   bash tests/docs/docs_blocks.sh SOURCE-DIR BUILD-DIR WORK-DIR [BLOCK-SECONDS]
set -uo pipefail
source_dir=$(cd "$1" && pwd) build_dir=$(cd "$2" && pwd) work=$3 limit=${4:-180}
fail() { echo "docs_blocks: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/blocks"
work=$(cd "$work" && pwd)
python3 "$source_dir/tests/docs/docs_blocks.py" "$source_dir" "$work/blocks" || fail "the pages could not be read"

failed=0
while read -r program where; do
  [ -x "$build_dir/bin/$program" ] || { echo "docs_blocks: $where builds $program, which the build has not" >&2; failed=1; }
done < "$work/blocks/targets.txt"

# The runner's calls around each block: the block's name for the report, a watchdog that ends the
# page's process group when the block runs out of time, and on the way out the servers the page's
# helpers started and its background jobs stopped.
cat > "$work/blocks/prelude.sh" <<PRELUDE
set -e
docs_limit=$limit docs_status=\$1
echo \$\$ > "\$docs_status.pgid"
docs_cleanup() {
  set +e
  trap - EXIT TERM
  declare -F db_stop_servers > /dev/null && db_stop_servers
  declare -F tds_server_stop > /dev/null && tds_server_stop
  kill \$(jobs -p) 2> /dev/null
  wait 2> /dev/null
}
trap docs_cleanup EXIT
trap 'echo "docs_blocks: \$(cat "\$docs_status") ran out of its \$docs_limit s" >&2; exit 124' TERM
docs_begin() {
  echo "\$1" > "\$docs_status"
  echo "docs_blocks: block \$1"
  ( sleep "\$docs_limit"; kill -TERM -- -\$\$ ) > /dev/null 2>&1 &
  docs_watch=\$!
}
docs_end() { kill \$docs_watch 2> /dev/null; wait \$docs_watch 2> /dev/null || true; }
PRELUDE

n=0
while read -r page; do
  scratch=$work/page$n
  mkdir -p "$scratch/build"
  for entry in "$source_dir"/*; do
    case "$(basename "$entry")" in build) continue ;; esac
    ln -s "$entry" "$scratch/$(basename "$entry")"
  done
  ln -s "$build_dir" "$scratch/build/demo"
  cat "$work/blocks/prelude.sh" "$work/blocks/$n.page.sh" > "$work/blocks/$n.run.sh"
  echo "docs_blocks: $page in $scratch"
  status=$work/blocks/$n.status
  (cd "$scratch" && setsid -w bash "$work/blocks/$n.run.sh" "$status")
  code=$?
  # Whatever the page left running in its process group.
  [ -f "$status.pgid" ] && kill -TERM -- "-$(cat "$status.pgid")" 2> /dev/null
  if [ "$code" -ne 0 ]; then
    echo "docs_blocks: $page failed (exit $code) in the block at $(cat "$status" 2> /dev/null)" >&2
    failed=1
  fi
  n=$((n + 1))
done < "$work/blocks/pages.txt"
[ "$n" -gt 0 ] || fail "no block to run was found"
[ "$failed" -eq 0 ] || exit 1
rm -rf "$work"
echo "docs_blocks: every block of $n pages ran"
