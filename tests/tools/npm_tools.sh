#!/usr/bin/env bash
# Installs the npm packages that the cross-checks with independent PSD code use
# (ag-psd writes and reads documents, psd reads them) into DIR/node_modules.
# Packages already there are kept. Without npm, or when the registry cannot be
# reached, it says so and succeeds: the tests that need the packages then skip.
#   tests/tools/npm_tools.sh DIR
set -u
dest=${1:?usage: npm_tools.sh DIR}
packages=("ag-psd@^31" "psd@^3")

missing=()
for spec in "${packages[@]}"; do
  name=${spec%@*}
  [ -f "$dest/node_modules/$name/package.json" ] || missing+=("$spec")
done
if ((${#missing[@]} == 0)); then
  echo "npm tools present in $dest"
  exit 0
fi
if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
  echo "npm or node is not installed: tests that need ${missing[*]} will skip"
  exit 0
fi
mkdir -p "$dest" || { echo "cannot create $dest: tests that need npm packages will skip"; exit 0; }
[ -f "$dest/package.json" ] || echo '{ "private": true }' >"$dest/package.json"
if timeout 300 npm install --prefix "$dest" --no-audit --no-fund --no-save --loglevel=error \
    --fetch-retries=1 --fetch-retry-mintimeout=2000 --fetch-retry-maxtimeout=10000 "${missing[@]}"; then
  echo "installed ${missing[*]} in $dest"
else
  echo "npm could not install ${missing[*]} (registry not reachable?): tests that need them will skip"
fi
exit 0
