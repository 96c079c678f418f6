#!/usr/bin/env bash
# cmake --install puts the historians and the tools into PREFIX/bin beside the catalogues in
# PREFIX/share/vq/msg, and an installed historian finds them there by itself (no VQPATH, VQROOT or
# catalogue near its working directory): its start-up failure is told in the catalogue's words.
# The same program copied alone elsewhere has no catalogue and shows the bare key, which is what
# the installed one must not do.
#
#   bash tests/demo/installed_tree.sh BUILD DIR
set -euo pipefail
build=$1 work=$2
fail() { echo "installed_tree: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/run/here" "$work/alone"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.out" || { cat "$work/install.out"; fail "the install failed"; }
for p in XBS_ARCV DSN_ARCV OCI_ARCV TDS_ARCV vq_kernel_server vq_kernelctl vq_ctbuild vq_client vq_oci_setup \
         vq_tds_server; do
  [ -x "$prefix/bin/$p" ] || fail "$p was not installed into bin/"
done
for c in vqrthist rudav45 hslib; do
  [ -f "$prefix/share/vq/msg/en/$c.txt" ] || fail "the catalogue $c was not installed"
done

# A historian started without a kernel segment fails at its registration: with its catalogue the
# line reads "Cannot register with the kernel", without it the key F_INIT stands there.
start() { (cd "$work/run/here" && env -u VQPATH -u VQROOT -u VQKERNEL_SEGMENT -u VQAPP "$1" 2>&1) || true; }
for p in XBS_ARCV DSN_ARCV OCI_ARCV TDS_ARCV; do
  start "$prefix/bin/$p" > "$work/$p.out"
  grep -q "Cannot register with the kernel" "$work/$p.out" && ! grep -q "F_INIT" "$work/$p.out" ||
    { cat "$work/$p.out"; fail "the installed $p did not find its catalogues"; }
done
cp "$prefix/bin/XBS_ARCV" "$work/alone/"
start "$work/alone/XBS_ARCV" > "$work/alone.out"
grep -q "F_INIT" "$work/alone.out" || { cat "$work/alone.out"; fail "a lone copy found a catalogue: the check above proves nothing"; }
rm -rf "$work"
echo "installed_tree: the installed programs read their catalogues from share/vq/msg"
