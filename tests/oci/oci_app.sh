# Sourced by the OCI_ARCV scripts: oci_app_run NAME starts the kernel server on the sample
# application in $app (its segment named after NAME) and OCI_ARCV under it with the layer's names
# file of the application, adds both pids to $pids (OCI_ARCV's also in $historian, its output in
# historian.out) and waits until its status tag 1:40 says it runs. Needs $bin, $app and a fail
# function.

# oci_app_user USER PASSWORD: the layer's setup on the private PostgreSQL and an Oracle user of the
# test's own, exported as VQ_OCI_APP_USER and VQ_OCI_APP_PASSWORD for the sample application.
oci_app_user() {
  [ -n "${VQ_OCI_ADMIN:-}" ] || fail "no server: source scripts/db_servers.sh; db_oci_exports"
  export VQ_OCI_APP_USER=$1 VQ_OCI_APP_PASSWORD=$2
  "$bin/vq_oci_setup" install >/dev/null || fail "the layer's setup failed"
  echo "$VQ_OCI_APP_PASSWORD" | "$bin/vq_oci_setup" create-user "$VQ_OCI_APP_USER" >/dev/null || fail "no user"
}

oci_app_run() {
  export VQKERNEL_SEGMENT=/vq-$1-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=test VQ_OCI_NAMES=$app/oci_names
  segment=$VQKERNEL_SEGMENT  # the caller removes it on exit
  "$bin/vq_kernel_server" --config "$app/kernel.json" > "$app/server.out" 2>&1 &
  pids="${pids:-} $!"
  local _
  for _ in $(seq 200); do grep -q ready "$app/server.out" 2>/dev/null && break; sleep 0.05; done
  (cd "$app" && exec "$bin/OCI_ARCV") > "$app/historian.out" 2>&1 &
  historian=$!
  pids="$pids $historian"
  for _ in $(seq 400); do [ "$("$bin/vq_kernelctl" read 1:40 | awk '{print $3}')" = 1 ] && break; sleep 0.05; done
  [ "$("$bin/vq_kernelctl" read 1:40 | awk '{print $3}')" = 1 ] || fail "OCI_ARCV is not running"
}
