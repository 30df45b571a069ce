#!/bin/sh
# The Debian packages of the fuzzing and memcheck runs, beyond the build's and
# the tests' own: the "reliability" set of scripts/install-deps.sh.
set -eu
exec sh "$(dirname "$0")/install-deps.sh" reliability
