#!/usr/bin/env bash
# The fault tests (make test-faults): a kill during a large sync, two instances on one database,
# a hostile Slack and Graph. They run build-faults/, whose page talks to the fakes on the fault
# ports and polls only every ten minutes, inside the whole-app session of e2e/run.sh.
#   e2e/faults/run.sh [PATTERN]
set -euo pipefail
cd "$(dirname "$0")/../.."
bash e2e/faults/build.sh build-faults 600000
E2E_TESTS_DIR=e2e/faults STILLVANE_BIN=build-faults/stillvane exec bash e2e/run.sh "$@"
