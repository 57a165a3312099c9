#!/usr/bin/env bash
# Every test's name is stable and readable, so `ctest -R NAME` finds it in any
# build: no printed parameter (bytes, addresses), and no bare case number,
# which is what a parameterised suite without a name generator gets.
# Usage: test_names_test.sh BINARY_DIR
set -euo pipefail
names="$(ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p')"
if [ -z "$names" ]; then
  echo "FAIL: no tests listed in $1"
  exit 1
fi
# A suite without a name generator numbers its cases 0, 1, 2 ...; a generator
# may still give numbers that mean something (status codes).
numbered="$(awk -F/ 'NF > 1 && $NF ~ /^[0-9]+$/ {
    test = $0; sub(/\/[0-9]+$/, "", test); count[test]++; if ($NF + 0 > top[test] + 0 || !(test in top)) top[test] = $NF
  }
  END { for (test in count) if (count[test] > 1 && top[test] + 1 == count[test]) print test "/0.." top[test] }' <<<"$names")"
bad="$(grep -E 'GetParam|[0-9]+-byte object|<[0-9A-F]{2}[- >]|[[:space:]]' <<<"$names" || true)${numbered:+$'\n'$numbered}"
bad="$(sed '/^$/d' <<<"$bad")"
if [ -n "$bad" ]; then
  echo "FAIL: $(wc -l <<<"$bad") test names that are not stable:"
  head -n 20 <<<"$bad"
  exit 1
fi
echo "test names: $(wc -l <<<"$names") names, all readable"
