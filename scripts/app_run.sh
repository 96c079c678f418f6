# Sourced by the scripts that run the sample application: starting and stopping the kernel server
# and XBS_ARCV. The caller sets bin (the programs) and app (the application's directory, written by
# sample_app.sh) and exports VQKERNEL_SEGMENT; server_pid and historian_pid name the processes.
# historian_program and historian_status_tag name another historian (DSN_ARCV, 1:40) and its tag.
server_pid= historian_pid= app_segment=
historian_program=${historian_program:-XBS_ARCV} historian_status_tag=${historian_status_tag:-1:20}

app_cleanup() {
  for p in $historian_pid $server_pid; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # A server that was killed (or died) leaves its segment of /dev/shm behind: it is ours to remove.
  [ -z "$app_segment" ] || rm -f "/dev/shm$app_segment"
}

app_start_server() {
  app_segment=$VQKERNEL_SEGMENT
  "$bin/vq_kernel_server" --config "$app/kernel.json" > "$app/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 200); do grep -q ready "$app/server.out" 2>/dev/null && return 0; sleep 0.05; done
  echo "the kernel server did not start" >&2
  return 1
}

# Starts the historian in the application's directory and waits until its status tag says running (1),
# or running after an error it reported (2: a request left by a killed client may meet its gone
# reply mailbox).
app_start_historian() {
  (cd "$app" && exec "$bin/$historian_program") >> "$app/historian.out" 2>&1 &
  historian_pid=$!
  for _ in $(seq 400); do
    case "$("$bin/vq_kernelctl" read "$historian_status_tag" | awk '{print $3}')" in 1 | 2) return 0 ;; esac
    sleep 0.05
  done
  echo "$historian_program is not running" >&2
  return 1
}

# Stops the historian through its stop flag; fails unless it exits with 0.
app_stop_historian() {
  "$bin/vq_kernelctl" stop "$historian_program" >/dev/null
  local code=0
  wait "$historian_pid" || code=$?
  historian_pid=
  [ "$code" = 0 ] || { echo "$historian_program exit code $code" >&2; return 1; }
}
