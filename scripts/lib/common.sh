# Shared by the scripts (sourced).

project_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# The Node the project installs when the machine's is missing or too old for
# the lock files: the npm registry's per-platform builds of Node (the official
# release's binary, packaged as node-linux-<cpu>) and npm itself, pinned by
# version and checked by their registry integrity.
node_pinned_version=22.24.0
npm_pinned_version=10.9.11
declare -A node_pinned_integrity=(
  [x64]=sha512-vZYPlB3Ivt4JXaj4/JyQy3FOgL8BrEwEoNMhjDA5NgzfkuuoYq3alI41jqdAMjOXbTp1Uc4mLtkU4YJFeVkKIw==
  [arm64]=sha512-+QnrFxw9BR1/ucZqYz0vDhgTJ3twG6NC0w3zzOVRdeJvSGgE09t+FWRzTz2IRL2eNUkYx22WFoA28DKqe9mLHg==
)
npm_pinned_integrity=sha512-PakPh1DVnNuaxWehZ9dDQcvBAmpJq7knHiDWKGSxT58V11cDVCZzLh2N+pjMUaT2aKbjzfpbgtc8MXMegN7IjA==
node_lock_files=("$project_root/ui/package-lock.json" "$project_root/e2e/package-lock.json")

# Git-ignored; its bin/ goes first on the PATH of every script.
project_node_dir() { echo "$project_root/.tools/node"; }

use_project_node() {
  local bin
  bin="$(project_node_dir)/bin"
  if [ -x "$bin/node" ]; then
    case ":$PATH:" in
      *":$bin:"*) ;;
      *) export PATH="$bin:$PATH" ;;
    esac
  fi
}

# Succeeds when the node on the PATH fits every package of the lock files.
node_fits_lock_files() {
  local version
  version="$(node --version 2>/dev/null)" || return 1
  "$project_root/scripts/lib/node-engines" "${version#v}" "${node_lock_files[@]}" >/dev/null
}

# Downloads one package tarball of the npm registry into $2 and checks it
# against its pinned integrity $3 (npm's "sha512-<base64>").
fetch_registry_tarball() {
  local url="$1" file="$2" integrity="$3" actual
  curl -fsSL --retry 3 -o "$file" "$url" || return 1
  actual="sha512-$(openssl dgst -sha512 -binary "$file" | base64 -w0)"
  if [ "$actual" != "$integrity" ]; then
    echo "setup: $url does not match its pinned integrity; not installed" >&2
    return 1
  fi
}

# Installs the pinned Node and npm into the project's node folder, replacing it
# as a whole only once both are downloaded and checked. A subshell, so that its
# staging folder is removed however it ends.
install_project_node() (
  # Every step is checked by hand: a caller's `if` would switch errexit off.
  local cpu registry dir staging
  case "$(uname -m)" in
    x86_64) cpu=x64 ;;
    aarch64) cpu=arm64 ;;
    *) echo "setup: no Node package for $(uname -m); install Node ${node_pinned_version} or newer yourself" >&2; exit 1 ;;
  esac
  registry="${VELMOR_NPM_REGISTRY:-https://registry.npmjs.org}"
  dir="$(project_node_dir)"
  mkdir -p "$(dirname "$dir")" && staging="$(mktemp -d "$dir.XXXXXX")" || exit 1
  # shellcheck disable=SC2064  # the folder is known now
  trap "rm -rf '$staging'" EXIT
  fetch_registry_tarball "$registry/node-linux-$cpu/-/node-linux-$cpu-$node_pinned_version.tgz" \
    "$staging/node.tgz" "${node_pinned_integrity[$cpu]}" &&
    fetch_registry_tarball "$registry/npm/-/npm-$npm_pinned_version.tgz" "$staging/npm.tgz" "$npm_pinned_integrity" &&
    mkdir -p "$staging/root/lib/node_modules/npm" &&
    tar -xzf "$staging/node.tgz" -C "$staging/root" --strip-components=1 &&
    tar -xzf "$staging/npm.tgz" -C "$staging/root/lib/node_modules/npm" --strip-components=1 &&
    ln -s ../lib/node_modules/npm/bin/npm-cli.js "$staging/root/bin/npm" &&
    ln -s ../lib/node_modules/npm/bin/npx-cli.js "$staging/root/bin/npx" &&
    rm -rf "$dir" &&
    mv "$staging/root" "$dir"
)

# Makes sure the node the scripts use fits the lock files: the project's own
# when there is one, else the machine's, else a freshly installed project one.
ensure_node() {
  use_project_node
  node_fits_lock_files && return 0
  local found
  found="$(node --version 2>/dev/null || echo none)"
  echo "setup: Node $found does not fit the lock files; installing Node $node_pinned_version into .tools/node"
  install_project_node || return 1
  use_project_node
  if ! node_fits_lock_files; then
    echo "setup: Node $(node --version 2>/dev/null || echo none) still does not fit the lock files" >&2
    return 1
  fi
}

# In ui/: whether the build output $1 holds edition $2 and is newer than every
# source. The edition is kept beside the output (dist.edition), not inside it:
# everything in ui/dist is embedded in the program.
frontend_up_to_date() {
  local out="$1" wanted="$2"
  [ -f "$out/index.html" ] && [ "$(cat "$out.edition" 2>/dev/null)" = "$wanted" ] &&
    [ -z "$(find src index.html vite.config.ts tsconfig.json package-lock.json -newer "$out/index.html" -print -quit)" ]
}

# Prints the wall time of a stage that started at $2 (seconds since the epoch).
print_stage_time() {
  local seconds=$(($(date +%s) - $2))
  printf '%s: %s took %dm%02ds\n' "${0##*/}" "$1" $((seconds / 60)) $((seconds % 60))
}

# Half of the machine's cores (at least one): what one of two legs running
# side by side gets.
half_the_cores() {
  local half=$(($(nproc) / 2))
  echo $((half > 0 ? half : 1))
}

# Runs test files $3... by `$2 FILE` (run in the current folder), $1 at once,
# the longest first by their times of the last run (a file not timed yet
# counts as the longest): the run then does not end on one long file started
# last. Each runner prints "=== FILE (N s, exit S)" and the file's whole output
# when it ends. The times are kept in build/test-logs/<the runner's name>.times.
# Fails when any file fails.
run_test_files() {
  local jobs="$1" runner="$2" times status=0
  shift 2
  times="$project_root/build/test-logs/$(basename "$runner").times"
  mkdir -p "$(dirname "$times")"
  local output
  output="$(mktemp)"
  TEST_OUTPUT_LOCK="$(mktemp)"
  export TEST_OUTPUT_LOCK
  printf '%s\n' "$@" |
    awk -v times="$times" 'BEGIN { while ((getline line < times) > 0) { split(line, f, " "); seconds[f[2]] = f[1] } }
         { print ($0 in seconds ? seconds[$0] : 999999), $0 }' |
    sort -k1,1nr -k2 | cut -d' ' -f2- |
    xargs -d '\n' -P "$jobs" -n 1 "$runner" | tee "$output" || status=$?
  # The times of this run, over those of files it did not run.
  { sed -nE 's/^=== (.+) \(([0-9]+) s, exit [0-9]+\)$/\2 \1/p' "$output"
    cat "$times" 2>/dev/null || true; } | awk '!seen[$2]++' >"$times.new" && mv "$times.new" "$times"
  summarise_test_files "$output"
  rm -f "$output" "$TEST_OUTPUT_LOCK"
  return "$status"
}

# The totals of every file's own summary lines ("# pass 3" in TAP, "ℹ pass 3" in spec).
summarise_test_files() {
  awk '/^(#|ℹ) (tests|pass|fail|skipped|todo|cancelled) [0-9]+$/ { total[$2] += $3 }
       /^=== / { files++ }
       END { printf "%d files, %d tests, %d passed, %d failed, %d cancelled\n",
                    files, total["tests"], total["pass"], total["fail"], total["cancelled"] }' "$1"
}
