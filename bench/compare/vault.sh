#!/usr/bin/env bash
# Unlocking the vault: `velmor-invoke vault_unlock` (start-up, one Argon2id
# derivation at the defaults, the unwrap, the status) and the derivation
# alone, against the argon2 tool with the same password, salt and parameters
# (`argon2 SALT -id -t 3 -m 17 -p 4 -l 32 -r`). Prints the best of RUNS
# (default 5) interleaved runs of each with its peak RSS, and the ratios.
#   usage: bench/compare/vault.sh            (after a release build)
#   env:   BUILD_DIR (default build/release), RUNS
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${BUILD_DIR:-build/release}
invoke=$build_dir/velmor-invoke
bench=$build_dir/bench/velmor_bench
runs=${RUNS:-5}
password='correct horse battery staple'
for tool in "$invoke" "$bench"; do
  if [ ! -x "$tool" ]; then
    echo "vault.sh: $tool is missing; run: cmake --preset release && cmake --build --preset release" >&2
    exit 1
  fi
done
for tool in argon2 sqlite3 /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "vault.sh: $tool is missing; run scripts/setup" >&2; exit 1; }
done

# A vault whose random salt holds no NUL byte, so that the argon2 tool can be
# given the very same salt on its command line (about 1 try in 16 has one).
home=""
trap 'rm -rf "$home"' EXIT
for _ in $(seq 20); do
  rm -rf "$home"
  home=$(mktemp -d)
  HOME=$home "$invoke" vault_create "{\"masterPassword\":\"$password\"}" >/dev/null
  db=$(find "$home" -name velmor.db | head -n 1)
  salt_hex=$(sqlite3 "$db" "SELECT hex(salt) FROM vault_metadata")
  case $salt_hex in *00*) ;; *) break ;; esac
done
salt=$(printf '%s' "$salt_hex" | sed 's/../\\x&/g')
salt=$(printf '%b' "$salt")
if [ "$(printf '%s' "$salt" | od -An -tx1 | tr -d ' \n' | tr a-f A-F)" != "$salt_hex" ]; then
  echo "vault.sh: could not make a vault whose salt survives a command line" >&2
  exit 1
fi
reply=$(HOME=$home "$invoke" vault_unlock "{\"masterPassword\":\"$password\"}")
case $reply in *'"locked":false'*) ;; *) echo "vault.sh: unlock failed: $reply" >&2; exit 1 ;; esac

# "seconds max_rss_kib" of one run.
measure() {
  local report
  report=$(mktemp)
  /usr/bin/time -o "$report" -f '%e %M' "$@" >/dev/null 2>&1
  tail -n 1 "$report"
  rm -f "$report"
}
password_file=$home/password
printf '%s' "$password" >"$password_file"
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

best_cli="" best_unlock="" rss_cli=0 rss_unlock=0
for _ in $(seq "$runs"); do
  read -r s rss < <(measure argon2 "$salt" -id -t 3 -m 17 -p 4 -l 32 -r <"$password_file")
  best_cli=$(smaller "$best_cli" "$s"); rss_cli=$((rss > rss_cli ? rss : rss_cli))
  read -r s rss < <(measure env HOME="$home" "$invoke" vault_unlock "{\"masterPassword\":\"$password\"}")
  best_unlock=$(smaller "$best_unlock" "$s"); rss_unlock=$((rss > rss_unlock ? rss : rss_unlock))
done
# The program's start-up alone: a command that derives nothing.
best_start=""
for _ in $(seq "$runs"); do
  read -r s _ < <(measure env HOME="$home" "$invoke" vault_status)
  best_start=$(smaller "$best_start" "$s")
done
# Best of RUNS repetitions, like the two commands above.
derive_ms=$("$bench" --benchmark_filter=BM_DeriveKeyEncryptionKeyAtDefaults --benchmark_repetitions="$runs" \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '/real_time"/ { if (best == "" || $3 + 0 < best + 0) best = $3 } END { print best }')

printf '%-44s %8s %12s\n' "command" "seconds" "peak RSS MiB"
printf '%-44s %8s %12.1f\n' "argon2 -id -t 3 -m 17 -p 4 -l 32" "$best_cli" "$(awk -v k="$rss_cli" 'BEGIN{print k/1024}')"
printf '%-44s %8s %12.1f\n' "velmor-invoke vault_unlock" "$best_unlock" "$(awk -v k="$rss_unlock" 'BEGIN{print k/1024}')"
printf '%-44s %8s\n' "velmor-invoke vault_status (start-up only)" "$best_start"
printf '%-44s %8.3f\n' "derivation alone (velmor_bench)" "$(awk -v ms="$derive_ms" 'BEGIN{print ms/1000}')"
awk -v d="$derive_ms" -v c="$best_cli" -v u="$best_unlock" -v s="$best_start" 'BEGIN {
  printf "derivation / argon2 tool: %.2f (limit 1.0)\n", (d / 1000) / c
  printf "vault_unlock / argon2 tool: %.2f, of which start-up %.3f s (%.0f%% of the unlock)\n", u / c, s, 100 * s / u
}'
