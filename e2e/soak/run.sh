#!/usr/bin/env bash
# The long whole-app runs, each printing its figures (lines starting with "# "):
#   - 100 SIGKILLs during syncs of 10,000 mentions;
#   - two instances syncing 10,000 mentions into one file at once, three times;
#   - a Slack search that drips its body for 90 s: does that connector's sync ever end;
#   - 500 background polls of a build that polls every second: memory after the first 50 and the
#     last, descriptors. A second, not less: the page then idles between polls as it does between
#     the shipped five-minute polls, and the script engine collects in those pauses; polled every
#     200 ms it never idles, and its heap saws by a third with the collector's timing.
# The exit status is 1 if any of them failed. Figures marked MISS do not fail the run.
set -uo pipefail
cd "$(dirname "$0")/../.."
bash e2e/faults/build.sh build-faults 600000 || exit 1
bash e2e/faults/build.sh build-poll 1000 || exit 1
status=0
FAULT_MENTIONS=10000 FAULT_KILLS=100 FAULT_TWIN_MENTIONS=10000 FAULT_TWIN_ROUNDS=3 \
  E2E_TESTS_DIR=e2e/faults STILLVANE_BIN=build-faults/stillvane bash e2e/run.sh 'SIGKILL|two instances' || status=1
E2E_TESTS_DIR=e2e/soak STILLVANE_BIN=build-faults/stillvane bash e2e/run.sh 'drips' || status=1
SOAK_POLLS=500 E2E_TESTS_DIR=e2e/soak STILLVANE_BIN=build-poll/stillvane bash e2e/run.sh 'background polls' || status=1
exit $status
