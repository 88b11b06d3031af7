#!/usr/bin/env bash
# Installs the stand-in browser as the default http/https handler under the given XDG directories.
#   install-browser.sh DATA_HOME CONFIG_HOME LOG_FILE
# Defaults: $XDG_DATA_HOME, $XDG_CONFIG_HOME, and browser.log in the data directory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=${1:-${XDG_DATA_HOME:?no data directory given}}
config=${2:-${XDG_CONFIG_HOME:?no config directory given}}
log=${3:-$data/stand-in-browser.log}
exec node "$here/install-browser.mjs" "$data" "$config" "$log"
