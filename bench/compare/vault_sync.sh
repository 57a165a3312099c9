#!/usr/bin/env bash
# Vault sync of ITEMS items (about 1 KiB of ciphertext each) through the fake
# account service's program (velmor-fake-cloud), one process per sync:
# - upload: A's first `velmor-invoke cloud_sync_vault` (account, envelope, the
#   push in batches of 200) against its floor, curl posting the same batch
#   bodies over one connection to an empty account; and, as a second line,
#   against curl making the same requests as the sync: those batches, then
#   the pages its pull fetches back from revision 0;
# - restore: B's first `velmor-invoke cloud_sync_vault` (account, envelope
#   restore, every page of the pull) against its floor, curl fetching the same
#   page bodies over one connection plus sqlite3 writing the same rows into the
#   same schema, one transaction per page.
# Each with its peak RSS; B's restore is also run for SMALL_ITEMS items, whose
# peak RSS should be the same as for ITEMS (the pull holds one page at a time).
# Prints the best of RUNS runs of each and the ratios. Targets: each at most 2x
# its floor.
#   usage: bench/compare/vault_sync.sh      (after a release build)
#   env:   BUILD_DIR (default build/release), RUNS (3), ITEMS (10000),
#          SMALL_ITEMS (2000), PAGE_SIZE (100, the fake's items per page)
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/../.."

# The refresh token lives in a Secret Service: run the whole script under a
# private session bus with gnome-keyring, as the keyring tests do.
if [ -z "${VELMOR_SYNC_BENCH_KEYRING:-}" ]; then
  export VELMOR_SYNC_BENCH_KEYRING=1
  exec tests/platform/keyring/run_with_keyring.sh "$script" "$@"
fi

build_dir=$(realpath "${BUILD_DIR:-build/release}")
invoke=$build_dir/velmor-invoke
fake=$build_dir/velmor-fake-cloud
runs=${RUNS:-3}
items=${ITEMS:-10000}
small_items=${SMALL_ITEMS:-2000}
page_size=${PAGE_SIZE:-100}
for tool in "$invoke" "$fake"; do
  if [ ! -x "$tool" ]; then
    echo "vault_sync.sh: $tool is missing; run: cmake --preset release && cmake --build --preset release" >&2
    exit 1
  fi
done
for tool in curl sqlite3 python3 /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "vault_sync.sh: $tool is missing; run scripts/setup" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-sync-bench-XXXXXX")
fake_pid=""
cleanup() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

mkfifo "$work/ready"
"$fake" --page-size "$page_size" >"$work/ready" &
fake_pid=$!
read -r ready_line <"$work/ready"
url=$(printf '%s' "$ready_line" | python3 -c 'import json,sys; print(json.load(sys.stdin)["url"].rstrip("/"))')
ca=$(printf '%s' "$ready_line" | python3 -c 'import json,sys; print(json.load(sys.stdin)["caFile"])')
password='correct horse battery staple'

post() { curl -sS --fail --cacert "$ca" -H 'Content-Type: application/json' -d "$2" "$url$1"; }
# A verified account with the fake's e-mailed code.
new_account() {
  post /v1/auth/signup "{\"email\":\"$1\",\"password\":\"pw\"}" >/dev/null
  local code
  code=$(curl -sS --fail --cacert "$ca" "$url/test/codes?email=$1" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["verification"])')
  post /v1/auth/verify-email "{\"token\":\"$code\"}" >/dev/null
}
access_token() {
  post /v1/auth/login "{\"email\":\"$1\",\"password\":\"pw\",\"device\":{\"name\":\"curl\",\"platform\":\"linux\"}}" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["accessToken"])'
}
# velmor-invoke for the installation in folder $1 (its data, state and cache there).
invoke_in() {
  local folder=$1
  shift
  env XDG_DATA_HOME="$folder/data" XDG_STATE_HOME="$folder/state" XDG_CACHE_HOME="$folder/cache" \
    "$invoke" --service-url "$url" --ca-file "$ca" "$@"
}
# "seconds max_rss_kib" of one run of a program; its stdout in $work/out. Each
# run's wall and CPU time (user + system) also goes to $work/runs.
measure() {
  # A failure is left to the caller's check of the output.
  /usr/bin/time -o "$work/time" -f '%e %M %U %S' "$@" >"$work/out" 2>"$work/err" || true
  tail -n 1 "$work/time" | awk -v name="$run_name" '{ printf "%s: wall %s s, cpu %.2f s\n", name, $1, $3 + $4 >> "'"$work/runs"'"; print $1, $2 }'
}
measure_invoke() {
  local folder=$1
  shift
  measure env XDG_DATA_HOME="$folder/data" XDG_STATE_HOME="$folder/state" XDG_CACHE_HOME="$folder/cache" \
    "$invoke" --service-url "$url" --ca-file "$ca" "$@"
}
# One transfer of a curl config: every option again, as curl's `next` starts
# the next transfer from scratch; the body, when given, posted from a file.
# Appended to the config file $5.
transfer() {
  if [ -s "$5" ]; then echo next >>"$5"; fi
  {
    printf 'url = "%s"\ncacert = "%s"\nheader = "Authorization: Bearer %s"\noutput = "%s"\n' "$1" "$ca" "$2" "$3"
    printf 'silent\nshow-error\nfail\nwrite-out = "%%{http_code}\\n"\n'
    if [ -n "$4" ]; then printf 'header = "Content-Type: application/json"\ndata-binary = "@%s"\n' "$4"; fi
  } >>"$5"
}
# Every transfer of the last measured curl run answered 2xx.
check_transfers() {
  if [ "$(grep -c '^2' "$work/out")" != "$1" ] || [ -s "$work/err" ]; then
    echo "vault_sync.sh: curl's transfers failed: $(sort "$work/out" | uniq -c | tr '\n' ' ') $(cat "$work/err")" >&2
    exit 1
  fi
}
field() { python3 -c "import json,sys; print(json.load(open('$work/out'))['$1'])"; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

# A's vault, made once: ITEMS logins whose notes bring each ciphertext to about 1 KiB.
make_vault() {
  python3 - "$1" "$password" <<'EOF'
import json, random, string, sys
count, password = int(sys.argv[1]), sys.argv[2]
rng = random.Random(47)
print(json.dumps({"command": "vault_create", "arguments": {"masterPassword": password}}))
for i in range(count):
    notes = "".join(rng.choice(string.ascii_letters) for _ in range(466))
    item = {"title": f"Item {i:05d}", "username": f"user{i}@example.test", "password": f"pw-{i}",
            "urls": [f"https://site{i}.example.test/"], "notes": notes}
    print(json.dumps({"command": "vault_save_item", "arguments": {"input": item}}))
EOF
}
echo "making a vault of $items items ..."
make_vault "$items" | invoke_in "$work/template" --script >"$work/make.out"
db_of() { echo "$1/data/ai.velmor.one/velmor.db"; }
template_db=$(db_of "$work/template")
made=$(sqlite3 "$template_db" "SELECT count(*), avg(length(encrypted_payload)) FROM encrypted_vault_items")
echo "items and mean ciphertext bytes: $made"
if [ "${made%%|*}" != "$items" ]; then echo "vault_sync.sh: the vault was not made: $(tail -n 1 "$work/make.out")" >&2; exit 1; fi
# The small vault: the same database less all but SMALL_ITEMS items, removed
# as remote changes are (no tombstones to push).
cp -a "$work/template" "$work/small-template"
sqlite3 "$(db_of "$work/small-template")" "
  INSERT INTO cloud_meta(key, value) VALUES ('applying_remote', '1');
  DELETE FROM encrypted_vault_items WHERE id NOT IN (SELECT id FROM encrypted_vault_items ORDER BY id LIMIT $small_items);
  DELETE FROM cloud_item_state WHERE item_id NOT IN (SELECT id FROM encrypted_vault_items);
  DELETE FROM cloud_meta WHERE key = 'applying_remote';"

# The push's batch bodies as the program builds them: dirty rows by item id,
# 200 a batch, keys in its order, compact JSON.
python3 - "$template_db" "$work/batches" <<'EOF'
import base64, json, os, sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute(
    "SELECT i.id, i.nonce, i.encrypted_payload, s.server_revision, i.seq FROM cloud_item_state s "
    "JOIN encrypted_vault_items i ON i.id = s.item_id WHERE s.dirty = 1 ORDER BY s.item_id").fetchall()
os.makedirs(sys.argv[2])
for start in range(0, len(rows), 200):
    upserts = [{"itemId": r[0], "nonce": base64.b64encode(r[1]).decode(), "ciphertext": base64.b64encode(r[2]).decode(),
                "baseRevision": r[3], "seq": r[4]} for r in rows[start:start + 200]]
    with open(os.path.join(sys.argv[2], f"{start // 200:05d}.json"), "w") as out:
        out.write(json.dumps({"upserts": upserts, "deletes": []}, separators=(",", ":")))
EOF

upload_best="" upload_rss=0 upload_floor=""
for run in $(seq "$runs"); do
  email="upload$run@example.test"
  new_account "$email"
  rm -rf "$work/a"
  cp -a "$work/template" "$work/a"
  invoke_in "$work/a" cloud_login "{\"email\":\"$email\",\"password\":\"pw\"}" >/dev/null
  run_name="upload $run"
  read -r seconds rss < <(measure_invoke "$work/a" cloud_sync_vault)
  if [ "$(field uploaded)" != "$items" ]; then echo "vault_sync.sh: upload failed: $(cat "$work/out")" >&2; exit 1; fi
  upload_best=$(smaller "$upload_best" "$seconds")
  [ "$rss" -gt "$upload_rss" ] && upload_rss=$rss

  email="upload-floor$run@example.test"
  new_account "$email"
  token=$(access_token "$email")
  : >"$work/post.cfg"
  for body in "$work"/batches/*.json; do
    transfer "$url/v1/vault/sync" "$token" /dev/null "$body" "$work/post.cfg"
  done
  run_name="upload floor (curl) $run"
  read -r seconds _ < <(measure curl -K "$work/post.cfg")
  check_transfers "$(ls "$work"/batches | wc -l)"
  upload_floor=$(smaller "$upload_floor" "$seconds")

  # Not a floor, for comparison: the same batches, a new connection each, as the program makes them.
  email="upload-new-connections$run@example.test"
  new_account "$email"
  token=$(access_token "$email")
  sed "s/^header = \"Authorization: Bearer .*\"$/&\nheader = \"Connection: close\"/" "$work/post.cfg" |
    sed "s/^\(header = \"Authorization: Bearer \).*\"$/\1$token\"/" >"$work/post-close.cfg"
  run_name="upload (curl, a connection a batch) $run"
  read -r seconds _ < <(measure curl -K "$work/post-close.cfg")
  check_transfers "$(ls "$work"/batches | wc -l)"
  upload_new_connections=$(smaller "${upload_new_connections:-}" "$seconds")

  # The second floor: the same requests as A's first sync makes them, the
  # batches and then the pages its pull fetches back from revision 0 (the
  # account holds revisions 1..ITEMS, so each page starts PAGE_SIZE further).
  email="upload-floor-pages$run@example.test"
  new_account "$email"
  token=$(access_token "$email")
  sed "s/^\(header = \"Authorization: Bearer \).*\"$/\1$token\"/" "$work/post.cfg" >"$work/post-pages.cfg"
  pages=0
  for since in $(seq 0 "$page_size" $((items - 1))); do
    transfer "$url/v1/vault/items?since=$since" "$token" /dev/null "" "$work/post-pages.cfg"
    pages=$((pages + 1))
  done
  run_name="upload floor with the pulled-back pages (curl) $run"
  read -r seconds _ < <(measure curl -K "$work/post-pages.cfg")
  check_transfers "$(($(ls "$work"/batches | wc -l) + pages))"
  upload_pages_floor=$(smaller "${upload_pages_floor:-}" "$seconds")
done
restore_email="upload$runs@example.test"

# The small account, uploaded once, for the restore's memory at fewer pages.
new_account small@example.test
cp -a "$work/small-template" "$work/small-a"
invoke_in "$work/small-a" cloud_login '{"email":"small@example.test","password":"pw"}' >/dev/null
invoke_in "$work/small-a" cloud_sync_vault >/dev/null 2>&1

# The pages of the restore as the fake serves them, fetched once to learn each
# request's `since`; then the rows they write, as SQL, one transaction a page.
token=$(access_token "$restore_email")
python3 - "$url" "$ca" "$token" "$work" <<'EOF'
import json, os, ssl, sys, urllib.request
url, ca, token, work = sys.argv[1:5]
context = ssl.create_default_context(cafile=ca)
since, pages = 0, []
while True:
    request = urllib.request.Request(f"{url}/v1/vault/items?since={since}", headers={"Authorization": f"Bearer {token}"})
    page = json.load(urllib.request.urlopen(request, context=context))
    pages.append((since, page))
    if not page["hasMore"]:
        break
    since = page["items"][-1]["revision"] if page["items"] else page["revision"]
with open(os.path.join(work, "sinces"), "w") as sinces:
    sinces.write("".join(f"{since}\n" for since, _ in pages))
import base64
with open(os.path.join(work, "pages.sql"), "w") as sql:
    for _, page in pages:
        sql.write("BEGIN;\nINSERT OR REPLACE INTO cloud_meta(key, value) VALUES ('applying_remote', '1');\n")
        for item in page["items"]:
            nonce = base64.b64decode(item["nonce"]).hex()
            payload = base64.b64decode(item["ciphertext"]).hex()
            sql.write(
                "INSERT INTO encrypted_vault_items(id, nonce, encrypted_payload, created_at, updated_at, seq) "
                f"VALUES ('{item['itemId']}', X'{nonce}', X'{payload}', '2026-12-17T03:00:00Z', "
                f"'2026-12-17T03:00:00Z', {item.get('seq', 0)}) ON CONFLICT(id) DO UPDATE SET nonce = excluded.nonce, "
                "encrypted_payload = excluded.encrypted_payload, updated_at = excluded.updated_at, "
                "seq = excluded.seq, deleted_at = NULL;\n"
                "INSERT INTO cloud_item_state(item_id, server_revision, dirty, deleted, max_seq) "
                f"VALUES ('{item['itemId']}', {item['revision']}, 0, 0, {item.get('seq', 0)}) ON CONFLICT(item_id) "
                "DO UPDATE SET server_revision = excluded.server_revision, dirty = 0, deleted = 0, "
                "max_seq = MAX(max_seq, excluded.max_seq);\n")
        sql.write("DELETE FROM cloud_meta WHERE key = 'applying_remote';\nCOMMIT;\n")
print(f"restore: {len(pages)} pages")
EOF
: >"$work/get.cfg"
number=0
while read -r since; do
  transfer "$url/v1/vault/items?since=$since" "$token" "$work/page-$number.json" "" "$work/get.cfg"
  number=$((number + 1))
done <"$work/sinces"
# An empty database of the program's own schema for the floor's inserts, in
# WAL mode with synchronous NORMAL as the program opens it.
invoke_in "$work/empty" vault_status >/dev/null
sqlite3 "$(db_of "$work/empty")" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null

restore_best="" restore_rss=0 small_rss=0 fetch_floor="" insert_floor=""
for run in $(seq "$runs"); do
  for size in "$items" "$small_items"; do
    if [ "$size" = "$items" ]; then email=$restore_email; else email=small@example.test; fi
    rm -rf "$work/b"
    invoke_in "$work/b" cloud_login "{\"email\":\"$email\",\"password\":\"pw\"}" >/dev/null
    run_name="restore of $size items $run"
    read -r seconds rss < <(measure_invoke "$work/b" cloud_sync_vault)
    if [ "$(field downloaded)" != "$size" ]; then echo "vault_sync.sh: restore failed: $(cat "$work/out")" >&2; exit 1; fi
    if [ "$size" = "$items" ]; then
      restore_best=$(smaller "$restore_best" "$seconds")
      [ "$rss" -gt "$restore_rss" ] && restore_rss=$rss
    else
      [ "$rss" -gt "$small_rss" ] && small_rss=$rss
    fi
  done

  run_name="restore floor (curl) $run"
  read -r seconds _ < <(measure curl -K "$work/get.cfg")
  check_transfers "$number"
  fetch_floor=$(smaller "$fetch_floor" "$seconds")
  cp "$(db_of "$work/empty")" "$work/floor.db"
  run_name="restore floor (sqlite3) $run"
  read -r seconds _ < <(measure sh -c "{ echo 'PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;'; cat '$work/pages.sql'; } | sqlite3 '$work/floor.db'")
  insert_floor=$(smaller "$insert_floor" "$seconds")
done
rows_written=$(sqlite3 "$work/floor.db" "SELECT count(*) FROM encrypted_vault_items")
if [ "$rows_written" != "$items" ]; then echo "vault_sync.sh: the floor wrote $rows_written rows" >&2; exit 1; fi

restore_floor=$(awk -v a="$fetch_floor" -v b="$insert_floor" 'BEGIN { printf "%.2f", a + b }')
echo
cat "$work/runs"
echo
echo "items: $items (small: $small_items), page size: $page_size, best of $runs"
printf '%-44s %8s %12s\n' "run" "seconds" "peak RSS"
printf '%-44s %8s %9s MiB\n' "A's upload (velmor-invoke cloud_sync_vault)" "$upload_best" "$((upload_rss / 1024))"
printf '%-44s %8s\n' "floor: curl posting the same batches" "$upload_floor"
printf '%-44s %8s\n' "curl, the same batches, a connection each" "$upload_new_connections"
printf '%-44s %8s\n' "floor 2: curl, the batches then the pages" "$upload_pages_floor"
printf '%-44s %8s %9s MiB\n' "B's restore (velmor-invoke cloud_sync_vault)" "$restore_best" "$((restore_rss / 1024))"
printf '%-44s %8s %9s MiB\n' "B's restore of $small_items items" "" "$((small_rss / 1024))"
printf '%-44s %8s\n' "floor: curl fetching the same pages" "$fetch_floor"
printf '%-44s %8s\n' "floor: sqlite3 writing the same rows" "$insert_floor"
awk -v u="$upload_best" -v uf="$upload_floor" -v r="$restore_best" -v rf="$restore_floor" \
  'BEGIN { printf "ratios: upload %.2f (target <= 2), restore %.2f (target <= 2)\n", u / uf, r / rf }'
awk -v u="$upload_best" -v upf="$upload_pages_floor" \
  'BEGIN { printf "upload against floor 2 (the batches and the %d pages its sync pulls back): %.2f\n", '"$pages"', u / upf }'
echo "peak RSS of the restore: $((small_rss / 1024)) MiB at $small_items items, $((restore_rss / 1024)) MiB at $items items"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
