#!/usr/bin/env bash
# Installs the npm packages that the cross-checks with independent PSD code use
# (ag-psd writes and reads documents, psd reads them) into DIR/node_modules,
# at the exact versions below. Packages already there at those versions are
# kept. Without npm, or when the registry cannot be reached, it says so (also
# in DIR/status, which the skip messages quote) and succeeds: the tests that
# need the packages then skip.
#   tests/tools/npm_tools.sh DIR
set -u
dest=${1:?usage: npm_tools.sh DIR}
packages=("ag-psd@31.0.2" "psd@3.4.0")

say() {
  echo "$1"
  mkdir -p "$dest" 2>/dev/null && echo "$1" >"$dest/status"
}

missing=()
for spec in "${packages[@]}"; do
  name=${spec%@*} version=${spec##*@}
  grep -qs "\"version\": *\"$version\"" "$dest/node_modules/$name/package.json" || missing+=("$spec")
done
if ((${#missing[@]} == 0)); then
  say "npm tools present in $dest: ${packages[*]}"
  exit 0
fi
if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
  say "npm or node is not installed, so ${missing[*]} could not be installed"
  exit 0
fi
mkdir -p "$dest" || { echo "cannot create $dest: tests that need npm packages will skip"; exit 0; }
[ -f "$dest/package.json" ] || echo '{ "private": true }' >"$dest/package.json"
if timeout 300 npm install --prefix "$dest" --no-audit --no-fund --no-save --loglevel=error \
    --fetch-retries=1 --fetch-retry-mintimeout=2000 --fetch-retry-maxtimeout=10000 "${packages[@]}"; then
  # All of them at once: an install without a saved list drops what it was not asked for.
  say "installed ${packages[*]} in $dest"
else
  say "npm could not install ${missing[*]} (is the npm registry reachable?)"
fi
exit 0
